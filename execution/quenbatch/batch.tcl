# batch.tcl --
#
#     quenbatch: many scanner files analysed with one command.  For each
#     file it does what one pass of quengui does - convert the file with
#     the installed converter, choose the basis set, write the control file
#     and the output script, run the execution script - with quengui's own
#     procedures (the generated gui-procs.tcl, loaded first) in a Tcl
#     interpreter without windows.  The dialogs those procedures open are
#     replaced here by non-interactive answers; a question that has no
#     answer in a batch fails the file with the question's text, and the
#     other files go on.
#
#     Every file of a batch has a directory of its own in the batch
#     directory, files/NNN: it is the analysis's work directory (the layout
#     quengui gives its work directories below temp) and holds the file's
#     record.  The analyses run in parallel, as many at once as there are
#     cores (or on a Slurm cluster, cluster.tcl); the summary table is made
#     from the CSV files that quenfit wrote.
#
#     Owns the global array batch (options and run-time state; its keys
#     are listed at BatchDefaults) and the records (dictionaries, one per
#     file, below).

# ---------------------------------------------------------------------------
# Failures of one file
# ---------------------------------------------------------------------------

# BatchFail --
#     Ends the preparation of the current file with a message; the batch
#     goes on with the next file.
# Arguments:
#     message  what went wrong, in words the user understands
#     kind     FAIL, or NOTDATA for a file that no converter takes
# Results:
#     Does not return: raises an error with the error code QUENBATCH kind.
proc BatchFail {message {kind FAIL}} {
    return -code error -errorcode [list QUENBATCH $kind] $message
}

# OneLine --
#     A message on one line: its lines trimmed and joined by blanks.
# Arguments:
#     text  the message
# Results:
#     The line.
proc OneLine {text} {
    set lines {}
    foreach line [split $text \n] {
        set line [string trim $line]
        if {$line ne ""} {
            lappend lines $line
        }
    }
    return [join $lines " "]
}

# BatchNote --
#     Remembers a remark about the current file (shown with its result).
# Arguments:
#     text  the remark
# Results:
#     None.
proc BatchNote {text} {
    global batch
    lappend batch(notes) [OneLine $text]
    return
}

# ---------------------------------------------------------------------------
# Answers to the dialogs
#
# Each procedure below replaces a dialog procedure of quengui.  A dialog
# that has an answer in a batch gives it; every other one fails the file
# with the dialog's own title and text.
# ---------------------------------------------------------------------------

# Message2Buttons --
#     A message with one or two buttons.  The messages that only tell what
#     happened are answered "OK" and kept as notes of the file: a save
#     directory that cannot be created (the results go into the default
#     save directory, as quengui then does), what a converter did to the
#     data, frames that could not be averaged.  Every other message fails
#     the file.
# Arguments:
#     as quengui's Message2Buttons
# Results:
#     None.
proc Message2Buttons {title justify text args} {
    if {$title in {"Cannot open Save Directory" "Data combined"
            "Frames not averaged"}} {
        # What happened, without the advice which button to click.
        BatchNote [regsub -all -line {^Click .*$} $text ""]
        return
    }
    BatchFail "$title: [OneLine $text]"
}

# Message3Buttons --
#     A question with up to three buttons.  A dynamic series is averaged or
#     fitted frame by frame as --frames says.  When no basis set fits the
#     data, forgeset makes one ("Make Basis Set"); a basis set that does
#     not fit is replaced by one made for the data ("Make One"), unless
#     the user named it with --basis ("Use It Anyway"), and a set made
#     that still does not fit fails the file.  The other questions (the
#     water reference of another voxel or the data file as its own
#     reference) have no answer in a batch.
# Arguments:
#     as quengui's Message3Buttons
# Results:
#     None.  aGlobal(i_message3Buttons) holds the button chosen.
proc Message3Buttons {title nButtons oldWindow text args} {
    global aGlobal batch
    switch -- $title {
        "Dynamic series" {
            set aGlobal(i_message3Buttons) \
                [expr {$batch(frames) eq "average" ? 1 : 2}]
            return
        }
        "No Fitting Basis Set" {
            set aGlobal(i_message3Buttons) 1
            return
        }
        "Basis Set Does Not Fit" {
            if {$batch(basis) ne ""} {
                set aGlobal(i_message3Buttons) 3
                return
            }
            if {!$batch(basisMade)} {
                set aGlobal(i_message3Buttons) 1
                return
            }
        }
    }
    BatchFail "$title: [OneLine $text]"
}

# MakeBasisSet --
#     A basis set made for the data by forgeset, without quengui's window;
#     forgeset's failure fails the file.
# Arguments:
#     as quengui's MakeBasisSet
# Results:
#     The path of the new basis file.
proc MakeBasisSet {directory kind data} {
    global batch
    lassign [RunForgesetMake $directory $kind] path failure
    if {$failure ne ""} {
        BatchFail "forgeset could not make a basis set for these data\
            ([KindPhrase $data]): [OneLine $failure]"
    }
    set batch(basisMade) 1
    BatchNote "basis set made by forgeset: $path"
    return $path
}

# ScrolledMessage2Buttons --
#     A long message.  A conversion that failed is tried with the next data
#     type when the type is being recognised; otherwise the file fails with
#     the converter's words.
# Arguments:
#     as quengui's ScrolledMessage2Buttons
# Results:
#     None.
proc ScrolledMessage2Buttons {title justify text args} {
    global batch guiDefaults
    if {$title eq "Wrong file type?  Try again."} {
        # The converter's words: between quengui's introduction (which
        # names the file) and its advice to click.
        set end [string first "\n\n\nYou probably selected" $text]
        if {$end >= 0} {
            set text [string range $text 0 [expr {$end - 1}]]
        }
        set begin [string first " :\n\n" $text]
        if {$begin >= 0} {
            set text [string range $text [expr {$begin + 4}] end]
        }
        regsub {^\*\*\* } [string trim $text] "" text
        lappend batch(conversionFailures) \
            "$guiDefaults(i_fidType): [OneLine $text]"
        if {$batch(typeIndex) + 1 < [llength $batch(typeCandidates)]} {
            set batch(conversionFailed) 1
            return
        }
        # A file of a directory that the converters do not take is no
        # data file; one the user named fails.
        set kind FAIL
        if {$batch(fromDirectory)} {
            set kind NOTDATA
        }
        BatchFail [join $batch(conversionFailures) "; "] $kind
    }
    BatchFail "$title: [OneLine $text]"
}

# SelectFidType --
#     The data type: the type given, or while the type is recognised the
#     next type to try after a failed conversion.
# Arguments:
#     None.
# Results:
#     None.  guiDefaults(i_fidType) holds the type.
proc SelectFidType {} {
    global batch guiDefaults
    if {$batch(conversionFailed)} {
        set batch(conversionFailed) 0
        incr batch(typeIndex)
    }
    if {$batch(typeIndex) >= [llength $batch(typeCandidates)]} {
        BatchFail "no data type fits: [join $batch(conversionFailures) {; }]"
    }
    set guiDefaults(i_fidType) [lindex $batch(typeCandidates) $batch(typeIndex)]
    return
}

# FileSelector --
#     The file dialog: the data file of this pass, its water reference, or
#     (for a basis set that cannot be read) nothing.
# Arguments:
#     as quengui's FileSelector (its options, such as another button, are
#     never chosen)
# Results:
#     "", a file chosen: aGlobal(i_fileSelect) holds it.
proc FileSelector {title text firstTime directoryKey instructions patterns
        args} {
    global aGlobal batch aControl
    switch -- $directoryKey {
        i_directoryBin {
            set path $batch(file,$batch(asking))
            if {$path eq ""} {
                BatchFail "quengui would now ask for the water reference\
                    file; name it in a list file (--list), after the data\
                    file and a tab"
            }
            set aGlobal(i_fileSelect) $path
            return ""
        }
        i_basisDirectory {
            set basis ""
            if {[info exists aControl(filbas=)]} {
                set basis [string trim $aControl(filbas=) " '"]
            }
            if {$basis eq ""} {
                set why "none was chosen"
            } else {
                set why "$basis cannot be read"
            }
            BatchFail "no basis set for these data ([BasisWanted]): $why.\
                Put a basis set of their sequence, echo time and field\
                into the basis directory, or name one with --basis"
        }
    }
    BatchFail "quengui would now ask: [OneLine $title]"
}

# BasisWanted --
#     What the data say about the basis set they need, for a message.
# Arguments:
#     None.
# Results:
#     A text such as "sequence PRESS, echo time 30 ms, 127.7 MHz".
proc BasisWanted {} {
    global aExtraInfomet
    set parts {}
    foreach {key label unit} {seq sequence "" echot "echo time" " ms"
            hzpppm frequency " MHz"} {
        if {[info exists aExtraInfomet($key)]} {
            lappend parts "$label [string trim $aExtraInfomet($key)]$unit"
        }
    }
    if {[llength $parts] == 0} {
        return "the header does not tell the sequence and echo time"
    }
    return [join $parts ", "]
}

# ValueEntry --
#     The question for an essential parameter that the data do not give.
#     No answer in a batch.
proc ValueEntry {text name width kind window} {
    BatchFail "the data do not give $name; set it in the control defaults\
        (--control-defaults)"
}

# EnterNewSaveDirectory --
#     A result would overwrite a file of the save directory.  The results
#     of an earlier analysis of the same file are overwritten; those of any
#     other analysis only with --overwrite.
# Arguments:
#     target  the file that would be overwritten
# Results:
#     None.  aGlobal(i_overwrite) is 1 when overwriting is right.
proc EnterNewSaveDirectory {target} {
    global aGlobal batch
    if {$batch(overwrite) || $batch(previousSave) eq $aGlobal(i_saveDirectory)} {
        set aGlobal(i_overwrite) 1
        return
    }
    BatchFail "the save directory already holds results of another\
        analysis ($target); they are left alone (--overwrite replaces\
        them)"
}

# tk_messageBox --
#     The question whether all voxels of a slice are meant: in a batch
#     they are, since the control defaults select them.
proc tk_messageBox {args} {
    return yes
}

# winfo --
#     No window exists in a batch.
proc winfo {option args} {
    if {$option eq "exists"} {
        return 0
    }
    error "quenbatch has no windows (winfo $option)"
}

# ErrorExit --
#     An unexpected failure of a file or directory operation.
proc ErrorExit {message} {
    BatchFail "unexpected failure: [OneLine $message]"
}

# ExitSave, ExitDelete, ExitQuery --
#     quengui would end here (a dialog's abort button); a batch fails the
#     file instead.
proc ExitSave {} {
    BatchFail "quengui would end here"
}
proc ExitDelete {{status 0}} {
    BatchFail "quengui would end here"
}
proc ExitQuery {} {
    BatchFail "quengui would ask whether to end here"
}

# ---------------------------------------------------------------------------
# forgeset's answers, kept for the batch
#
# quengui asks forgeset, for every analysis, which basis sets of the basis
# directory fit the data and what the data need.  In a batch the same
# questions come again for every file of a kind: the answers are kept, as
# long as the basis files asked about are unchanged.
# ---------------------------------------------------------------------------

rename ForgesetAnswer GuiForgesetAnswer

# ForgesetAnswer --
#     quengui's ForgesetAnswer, answered from the batch's store when the
#     same question about the same files was answered before.
# Arguments:
#     arguments  forgeset's arguments: options and absolute paths
# Results:
#     As quengui's ForgesetAnswer.
proc ForgesetAnswer {arguments} {
    global batch
    set key [list $arguments]
    foreach word $arguments {
        # A file named in the question is known by its time and size.
        if {[string index $word 0] eq "/"
                && ![catch {file stat $word status}]} {
            lappend key $status(mtime) $status(size)
        }
    }
    if {[dict exists $batch(forgesetAnswers) $key]} {
        return [dict get $batch(forgesetAnswers) $key]
    }
    set answer [GuiForgesetAnswer $arguments]
    # No answer is no answer to keep: forgeset is asked again next time.
    if {[llength $answer] > 0} {
        dict set batch(forgesetAnswers) $key $answer
    }
    return $answer
}

# ---------------------------------------------------------------------------
# Start-up
# ---------------------------------------------------------------------------

# BatchDefaults --
#     The options of a batch before the command line is read, and the
#     state of the file being prepared.  Options: type, profile,
#     controlDefaults, basis, output, jobs, nice, redo, overwrite, lists,
#     paths, executionScript, frames, slurm, collect, wait, partition,
#     time, memory, sbatchOptions, voxelsPerTask; poll (ms between questions to
#     Slurm) and arraySize (the most tasks of one job).  State: notes,
#     previousSave, the type being tried (typeCandidates, typeIndex,
#     conversionFailed, conversionFailures), fromDirectory, asking (met or
#     h2o), basisMade (a basis set was made for the file), the files of the
#     pass (file,met and file,h2o), saveOwners (save
#     directory to file), forgesetAnswers (forgeset's answers kept),
#     lastType (the type of the file recognised last);
#     profileSettings and globals (StartUp).
# Arguments:
#     None.
# Results:
#     None.  Side effects: the batch array.
proc BatchDefaults {} {
    global batch
    array set batch {
        type auto profile "" controlDefaults "" basis "" output
        quenbatch-results jobs 0 nice "" redo 0 overwrite 0 lists {}
        paths {} executionScript "" slurm 0 collect 0 wait 1 partition ""
        time "" memory "" sbatchOptions {} voxelsPerTask 64 poll 2000
        arraySize 1000 frames average basisMade 0 forgesetAnswers {}
        lastType ""
        notes {} previousSave "" conversionFailed 0 typeIndex 0
        typeCandidates {} conversionFailures {} fromDirectory 0 asking met
        file,met "" file,h2o "" saveOwners {}
    }
    return
}

# Usage --
#     The command line's summary.
proc Usage {} {
    return "usage: quenbatch \[options\] FILE|DIRECTORY...
       quenbatch --collect \[-o DIR\]
options:
  -t, --type TYPE          data type (Bruker Ge5 GeLx Marconi Philips Siemens
                           Toshiba Varian Nifti Other), or auto (recognised;
                           the default)
  -p, --profile NAME       the profile whose settings and control defaults
                           are used (needed when there are several)
  -c, --control-defaults F control-defaults file instead of the profile's
  -b, --basis FILE         basis set for every file
  -l, --list FILE          data files, one per line (a tab, then the water
                           reference, may follow)
  -o, --output DIR         batch directory (default quenbatch-results)
  -j, --jobs N             analyses at once (default: the number of cores)
      --nice N             nice level of the analyses (1 to 19)
      --redo               analyse again files whose results are finished
      --overwrite          replace results of other analyses in a save
                           directory
  -x, --execution-script F run each analysis with this execution script
      --frames average|each  a dynamic series (one voxel, many frames):
                           its frames aligned and averaged (the default), or
                           each fitted on its own
      --slurm              run the analyses as a Slurm job array
      --partition P, --time T, --mem M, --sbatch-option OPTION
                           the job's settings (see also ~/.quenfit/slurm-options)
      --voxels-per-task N  voxels of a multi-voxel file per array task (64)
      --no-wait            submit and return; collect later with --collect
      --collect            wait for the batch's job and write its table"
}

# ParseCommandLine --
#     Reads the command line into the batch array.
# Arguments:
#     arguments  the words after the program name
# Results:
#     None.  A bad command line raises an error whose code is
#     {QUENBATCH USAGE}.
proc ParseCommandLine {arguments} {
    global batch
    set valued {
        -t type --type type -p profile --profile profile
        -c controlDefaults --control-defaults controlDefaults
        -b basis --basis basis -o output --output output -j jobs --jobs jobs
        --nice nice -x executionScript --execution-script executionScript
        --partition partition --time time --mem memory
        --voxels-per-task voxelsPerTask --frames frames
    }
    set flags {
        --redo redo --overwrite overwrite --slurm slurm --collect collect
    }
    while {[llength $arguments] > 0} {
        set arguments [lassign $arguments word]
        if {[string match --*=* $word]} {
            set equal [string first = $word]
            set arguments [linsert $arguments 0 \
                [string range $word [expr {$equal + 1}] end]]
            set word [string range $word 0 [expr {$equal - 1}]]
        }
        if {[dict exists $valued $word] || $word in {-l --list
                --sbatch-option}} {
            if {[llength $arguments] == 0} {
                UsageError "$word needs a value"
            }
            set arguments [lassign $arguments value]
            switch -- $word {
                -l - --list {
                    lappend batch(lists) $value
                }
                --sbatch-option {
                    lappend batch(sbatchOptions) $value
                }
                default {
                    set batch([dict get $valued $word]) $value
                }
            }
        } elseif {[dict exists $flags $word]} {
            set batch([dict get $flags $word]) 1
        } elseif {$word eq "--no-wait"} {
            set batch(wait) 0
        } elseif {$word in {-h --help}} {
            puts [Usage]
            exit 0
        } elseif {$word eq "--"} {
            lappend batch(paths) {*}$arguments
            break
        } elseif {[string index $word 0] eq "-" && $word ne "-"} {
            UsageError "unknown option $word"
        } else {
            lappend batch(paths) $word
        }
    }

    # The values that must be numbers or words of a list.
    if {$batch(type) ne "auto"} {
        set type [lsearch -inline -nocase -exact [FidTypeWords] $batch(type)]
        if {$type eq ""} {
            UsageError "unknown data type \"$batch(type)\"; one of\
                [join [FidTypeWords] {, }] or auto"
        }
        set batch(type) $type
    }
    if {$batch(frames) ni {average each}} {
        UsageError "--frames must be average or each"
    }
    foreach {key least} {jobs 0 voxelsPerTask 1} {
        if {![string is integer -strict $batch($key)]
                || $batch($key) < $least} {
            UsageError "--[ExternalName $key] must be a whole number of at\
                least $least"
        }
    }
    if {$batch(nice) ne "" && (![string is integer -strict $batch(nice)]
            || $batch(nice) < 1 || $batch(nice) > 19)} {
        UsageError "--nice must be a whole number from 1 to 19"
    }
    if {!$batch(collect) && [llength $batch(paths)] == 0
            && [llength $batch(lists)] == 0} {
        UsageError "no data files given"
    }
    if {$batch(collect) && ([llength $batch(paths)] > 0
            || [llength $batch(lists)] > 0)} {
        UsageError "--collect takes no data files: it collects the batch\
            of the batch directory"
    }
    return
}

# ExternalName --
#     The option name of a batch key, for messages.
proc ExternalName {key} {
    return [string tolower [regsub -all {([A-Z])} $key {-\1}]]
}

# UsageError --
#     Reports a bad command line.
proc UsageError {message} {
    return -code error -errorcode {QUENBATCH USAGE} $message
}

# AbsoluteName --
#     A name given by the user as an absolute path: against the working
#     directory when relative, so that no leading "~" is ever expanded and
#     no word reaches exec as a redirection.
# Arguments:
#     name  the name
# Results:
#     The absolute path, without a trailing slash.
proc AbsoluteName {name} {
    if {[string index $name 0] ne "/"} {
        set name [pwd]/$name
    }
    regsub -all {/+} $name / name
    regsub -all {/(\./)+} $name / name
    if {[string length $name] > 1} {
        set name [string trimright $name /]
    }
    return $name
}

# StartUp --
#     What quengui does at start before its first analysis, without
#     windows: the constants, the per-user directory, the vocabulary of the
#     control parameters, the settings of the chosen profile; then the
#     settings that a batch needs (its CSV for the table, no display
#     command).
# Arguments:
#     None.
# Results:
#     None.  Side effects: aGlobal, guiDefaults, batch(profileSettings) and
#     batch(globals), the state that every file starts from.
proc StartUp {} {
    global aGlobal guiDefaults batch auto_noexec

    # 1. Constants.  An unknown command name never runs a program.
    set auto_noexec anything
    set aGlobal(i_linux) 1
    set aGlobal(i_testConversionOnly) 0
    set aGlobal(i_windowWait) 0
    set aGlobal(i_defaultRootWindowTitle) Quengui
    InitializeNamelistNames
    set aGlobal(i_pwd) [pwd]

    # 2. The per-user directory.
    set aGlobal(i_writeAccessDirectory) [file join [HomeDirectory] .quenfit]
    InitializePerUserPaths

    # 3. The built-in settings, then the profile's.
    InitializeGuiDefaults
    ChooseProfile
    if {[file isfile $aGlobal(i_guiDefaultsPath)]} {
        set channel [OpenReadOnly $aGlobal(i_guiDefaultsPath)]
        ReadArray guiDefaults $channel 1 0
        close $channel
    }
    CorrectVersion5To6DirectoryChange

    # 4. What the command line changes.  The batch directory holds the
    #    work directories, whose paths go into the control files, as the
    #    basis set's does.
    UsableName $batch(output) "batch directory"
    if {$batch(controlDefaults) ne ""} {
        set path [AbsoluteName $batch(controlDefaults)]
        if {![file isfile $path] || ![file readable $path]} {
            UsageError "control-defaults file $path cannot be read"
        }
        set guiDefaults(i_controlDefaultsPath) $path
    }
    if {$batch(basis) ne ""} {
        set batch(basis) [AbsoluteName $batch(basis)]
        UsableName $batch(basis) "basis set"
        if {![file isfile $batch(basis)] || ![file readable $batch(basis)]} {
            UsageError "basis set $batch(basis) cannot be read"
        }
    }
    if {$batch(executionScript) eq ""} {
        set batch(executionScript) \
            $aGlobal(i_executionScriptDirectory)/standard
    } else {
        set batch(executionScript) [AbsoluteName $batch(executionScript)]
    }
    if {![file isfile $batch(executionScript)]
            || ![file executable $batch(executionScript)]} {
        UsageError "the execution script $batch(executionScript) is no\
            executable file"
    }

    # 5. A batch always keeps quenfit's CSV, which the table is made of,
    #    and shows nothing.
    set guiDefaults(i_saveCsv) 1
    set guiDefaults(i_printCommand) ""

    # 6. The nice level of quengui's first analysis, unless given.
    if {$batch(nice) eq ""} {
        set increment 5
        if {[string is integer -strict $guiDefaults(i_niceIncrement)]} {
            set increment $guiDefaults(i_niceIncrement)
        }
        set batch(nice) [NextNiceLevel 0 $increment]
    }
    set aGlobal(i_nice) $batch(nice)

    # 7. Every file starts from here.
    set batch(profileSettings) [array get guiDefaults]
    set batch(globals) [array get aGlobal]
    return
}

# ChooseProfile --
#     The profile whose settings the batch uses: the one named, the only
#     one, or (for a user without profiles) quengui's built-in settings.
#     Nothing of the profile is changed.
# Arguments:
#     None.
# Results:
#     None.  Side effects: aGlobal keys i_profileName, i_guiDefaultsPath and
#     i_controlDefaultsDirectory.
proc ChooseProfile {} {
    global aGlobal batch
    set profiles [ListProfiles]
    if {$batch(profile) ne ""} {
        if {$batch(profile) ni $profiles} {
            UsageError "there is no profile \"$batch(profile)\"; the\
                profiles are: [join $profiles {, }]"
        }
        set name $batch(profile)
    } elseif {[llength $profiles] == 1} {
        set name [lindex $profiles 0]
    } elseif {[llength $profiles] == 0} {
        set name 1
    } else {
        UsageError "there are several profiles ([join $profiles {, }]):\
            name one with --profile"
    }
    set aGlobal(i_profileName) $name
    set directory [JoinName $aGlobal(i_profilesDirectory) $name]
    set aGlobal(i_guiDefaultsPath) $directory/gui-defaults
    set aGlobal(i_controlDefaultsDirectory) $directory/control-defaults
    return
}

# ---------------------------------------------------------------------------
# The files of a batch
# ---------------------------------------------------------------------------

# TypePatterns --
#     The file-name patterns of the data type (quengui's file dialog
#     offers the same), or "*" when the type is recognised.
# Arguments:
#     None.
# Results:
#     The list of patterns.
proc TypePatterns {} {
    global batch guiDefaults
    if {$batch(type) eq "auto"
            || ![info exists guiDefaults(i_fileType$batch(type))]} {
        return *
    }
    set patterns [regexp -all -inline {\S+} \
        $guiDefaults(i_fileType$batch(type))]
    if {[llength $patterns] == 0} {
        return *
    }
    return $patterns
}

# DirectoryFiles --
#     The data files of a directory and of its subdirectories, in
#     dictionary order: regular files whose names match the type's
#     patterns, without hidden names and without the batch directory.
# Arguments:
#     directory  the directory, absolute
#     patterns   file-name patterns
#     skip       a directory not to enter
# Results:
#     The list of absolute paths.
proc DirectoryFiles {directory patterns skip} {
    set files {}
    foreach name [lsort -dictionary [DirectoryNames $directory]] {
        if {[string index $name 0] eq "."} {
            continue
        }
        set path [JoinName $directory $name]
        if {[file isdirectory $path]} {
            if {$path ne $skip} {
                lappend files {*}[DirectoryFiles $path $patterns $skip]
            }
            continue
        }
        if {![file isfile $path]} {
            continue
        }
        foreach pattern $patterns {
            if {[string match $pattern $name]} {
                lappend files $path
                break
            }
        }
    }
    return $files
}

# InputFiles --
#     The files of the batch, in the order given: files named, files of
#     the directories named, files of the list files.  A file named twice
#     counts once.
# Arguments:
#     None.
# Results:
#     A list of dictionaries: source, water ("" when none), fromDirectory.
proc InputFiles {} {
    global batch
    set inputs {}
    set seen {}
    set patterns [TypePatterns]
    set output [AbsoluteName $batch(output)]
    foreach name $batch(paths) {
        set path [AbsoluteName $name]
        if {[file isdirectory $path]} {
            foreach file [DirectoryFiles $path $patterns $output] {
                lappend inputs [dict create source $file water "" \
                    fromDirectory 1]
            }
        } elseif {[file isfile $path]} {
            lappend inputs [dict create source $path water "" fromDirectory 0]
        } else {
            UsageError "$path is neither a file nor a directory"
        }
    }
    foreach list $batch(lists) {
        set listPath [AbsoluteName $list]
        if {[catch {open $listPath r} channel]} {
            UsageError "list file $listPath cannot be read: $channel"
        }
        set lines [split [read $channel] \n]
        close $channel
        # A list file's names are relative to its own directory.
        set base [file dirname $listPath]
        foreach line $lines {
            set line [string trimright $line \r]
            if {[string trim $line] eq "" || [string index $line 0] eq "#"} {
                continue
            }
            lassign [split $line \t] data water
            set data [ListName $base $data]
            if {![file isfile $data]} {
                UsageError "$listPath names $data, which is no file"
            }
            if {[string trim $water] ne ""} {
                set water [ListName $base $water]
                if {![file isfile $water]} {
                    UsageError "$listPath names $water, which is no file"
                }
            } else {
                set water ""
            }
            lappend inputs [dict create source $data water $water \
                fromDirectory 0]
        }
    }
    set unique {}
    foreach input $inputs {
        set source [dict get $input source]
        UsableName $source "data file"
        if {[dict get $input water] ne ""} {
            UsableName [dict get $input water] "water reference"
        }
        if {![dict exists $seen $source]} {
            dict set seen $source 1
            lappend unique $input
        }
    }
    return $unique
}

# UsableName --
#     Refuses a name that holds a control character, as quengui does where
#     a name is chosen: the name goes into the control file and the list
#     of the batch's files, files of lines that a line break would break.
# Arguments:
#     name  the name or path
#     what  what it names, for the message
# Results:
#     None; a usage error for a name that cannot be used.
proc UsableName {name what} {
    set char [ControlCharacter $name]
    if {$char ne ""} {
        UsageError "the name of the $what \"[ShownName $name]\" holds\
            $char, which the files that quenfit reads cannot carry: rename\
            it"
    }
    return
}

# ListName --
#     A name of a list file as an absolute path: relative names are taken
#     in the list file's directory.
proc ListName {base name} {
    set name [string trim $name]
    if {[string index $name 0] ne "/"} {
        set name $base/$name
    }
    return [AbsoluteName $name]
}

# ---------------------------------------------------------------------------
# Records
#
# A record is a dictionary, kept in the file "record" of the file's work
# directory: source, water, number, work (the work directory with a
# trailing slash), status (prepared, submitted, finished, failed, skipped),
# message, notes, type, save (the save directory as quengui normalised it),
# csv, header (header item labels and values), command (the execution
# script and its arguments), chunks (for a multi-voxel file split into
# parts), seconds (the analysis's wall time), ran (present once the
# analysis has run, so that its save directory holds this file's
# results).
# ---------------------------------------------------------------------------

# FilesDirectory --
#     The directory of the work directories of the batch.
proc FilesDirectory {} {
    global batch
    return [AbsoluteName $batch(output)]/files
}

# SaveRecord --
#     Writes a record into its work directory, beside the final name and
#     renamed, so that a batch that is interrupted keeps a whole record.
# Arguments:
#     record  the record
# Results:
#     None.
proc SaveRecord {record} {
    set path [dict get $record work]record
    set channel [open $path.new w]
    puts $channel $record
    close $channel
    file rename -force -- $path.new $path
    return
}

# LoadRecords --
#     The records of earlier runs of the batch directory.
# Arguments:
#     None.
# Results:
#     A dictionary from source to record.
proc LoadRecords {} {
    set records {}
    set directory [FilesDirectory]
    if {![file isdirectory $directory]} {
        return $records
    }
    foreach name [DirectoryNames $directory d] {
        set path [JoinName $directory $name]/record
        # A directory without a whole record is not reused.
        if {[catch {open $path r} channel]} {
            continue
        }
        set text [read $channel]
        close $channel
        if {[catch {dict get $text source} source]} {
            continue
        }
        dict set records $source $text
    }
    return $records
}

# NewRecord --
#     The record of a file that is to be analysed: its work directory is
#     the one of an earlier run of the same file, emptied, or a new one.
# Arguments:
#     input     the input's dictionary (source, water, fromDirectory)
#     previous  the record of an earlier run, or ""
#     number    the number for a new work directory
# Results:
#     The record.
proc NewRecord {input previous number} {
    set previousSave ""
    if {$previous ne ""} {
        set work [dict get $previous work]
        set number [dict get $previous number]
        # Only an analysis that ran may have left results of this file.
        if {[dict exists $previous ran]} {
            set previousSave [dict get $previous save]
        }
    } else {
        set tail [regsub -all {[^A-Za-z0-9._-]} [file tail \
            [dict get $input source]] _]
        set work [FilesDirectory]/[format %03d $number]-$tail/
    }
    # The work directory of an earlier run goes, results and all.
    file delete -force -- $work
    file mkdir $work
    return [dict create source [dict get $input source] \
        water [dict get $input water] \
        fromDirectory [dict get $input fromDirectory] number $number \
        work $work status new message "" notes {} type "" save "" \
        previousSave $previousSave csv "" header {} command {} chunks {} \
        seconds ""]
}

# IsFinished --
#     Tells whether a record holds finished results that are still there.
proc IsFinished {record} {
    return [expr {[dict get $record status] eq "finished"
        && [file isfile [dict get $record csv]]}]
}

# ---------------------------------------------------------------------------
# One file: what one pass of quengui does
# ---------------------------------------------------------------------------

# PrepareFile --
#     Converts a file and writes its control file and output script, as
#     one pass of quengui does up to the start of the execution script,
#     with quengui's own procedures.
# Arguments:
#     record         the file's record (status new)
#     voxelsPerTask  0, or the number of voxels of a multi-voxel file per
#                    part (cluster.tcl)
# Results:
#     The record: status prepared with the command of the execution script,
#     or failed or skipped with the message.
proc PrepareFile {record voxelsPerTask} {
    global batch aGlobal guiDefaults aControl aExtraInfomet

    # 1. Every file starts from the profile's settings, as the first
    #    analysis after a start of quengui does.
    CloseTemporaryChannels
    array unset guiDefaults
    array set guiDefaults $batch(profileSettings)
    array unset aGlobal
    array set aGlobal $batch(globals)
    array unset aExtraInfomet
    set batch(notes) {}
    set batch(basisMade) 0
    set batch(conversionFailed) 0
    set batch(conversionFailures) {}
    set batch(typeIndex) 0
    set batch(fromDirectory) [dict get $record fromDirectory]
    set batch(previousSave) [dict get $record previousSave]
    set batch(file,met) [dict get $record source]
    set batch(file,h2o) [dict get $record water]
    if {$batch(type) eq "auto"} {
        set batch(typeCandidates) [RecognitionOrder]
    } else {
        set batch(typeCandidates) [list $batch(type)]
    }
    set guiDefaults(i_fidType) [lindex $batch(typeCandidates) 0]

    set code [catch {
        # 2. The work directory of this file.
        InitializeTemporaries [dict get $record work]

        # 3. The data, converted, and the starting parameters.
        set batch(asking) met
        InitializeAControl 1
        if {$batch(basis) ne ""} {
            set aControl(filbas=) $batch(basis)
        }

        # 4. The review of the control panel, with the control defaults'
        #    values: all voxels of the slice, the water reference and the
        #    basis set.
        WholeSliceConfirmed
        set batch(asking) h2o
        if {![CompleteWaterAndBasis]} {
            BatchFail "no water reference for water scaling or eddy-current\
                correction"
        }
        EssentialCps .

        # 5. The results' place and the control file.  Two files of a
        #    batch never share a save directory.
        OutputScript
        set save $aGlobal(i_saveDirectory)
        if {[dict exists $batch(saveOwners) $save]} {
            BatchFail "its save directory $save is that of\
                [dict get $batch(saveOwners) $save] as well (the same header\
                items): give the save directory configuration more header\
                items"
        }
        dict set batch(saveOwners) $save [dict get $record source]
        LastOfAControl
        set chunks {}
        if {$voxelsPerTask > 0} {
            set chunks [WriteChunkControlFiles $voxelsPerTask]
        }
        WriteControlFile
        list $chunks
    } result options]

    # 6. The outcome.  A file that failed after its conversion keeps its
    #    header items and save directory for the table.
    dict set record notes $batch(notes)
    dict set record header [HeaderItems]
    if {[info exists aGlobal(i_saveDirectory)]} {
        dict set record save $aGlobal(i_saveDirectory)
    }
    if {$code != 0} {
        set errorCode [dict get $options -errorcode]
        if {[lindex $errorCode 0] eq "QUENBATCH"} {
            set status [expr {[lindex $errorCode 1] eq "NOTDATA"
                ? "skipped" : "failed"}]
            dict set record status $status
            dict set record message $result
        } else {
            dict set record status failed
            dict set record message "internal error: [OneLine $result]"
            dict set record trace [dict get $options -errorinfo]
        }
        SaveRecord $record
        return $record
    }
    set chunks [lindex $result 0]
    set batch(lastType) $guiDefaults(i_fidType)
    dict set record status prepared
    dict set record type $guiDefaults(i_fidType)
    dict set record csv [string trim $aControl(filcsv=) " '"]
    dict set record chunks $chunks
    dict set record command [linsert [ExecutionScriptArguments] 0 \
        $batch(executionScript)]
    SaveRecord $record
    return $record
}

# RecognitionOrder --
#     The data types in the order in which they are tried on a file whose
#     type is recognised: the type of the file recognised last (the files
#     of a batch are mostly of one kind, and each converter refuses the
#     files of the others), then quengui's order, whose last type, Other
#     (RAW files), takes what the makers' converters refuse.
# Arguments:
#     None.
# Results:
#     The list of types.
proc RecognitionOrder {} {
    global batch
    set order [FidTypeWords]
    if {$batch(lastType) ne "" && $batch(lastType) in $order} {
        set order [linsert [lsearch -all -inline -exact -not $order \
            $batch(lastType)] 0 $batch(lastType)]
    }
    return $order
}

# HeaderItems --
#     The header items of the data (patient, study, date, time ...) that
#     the converter reported, with their labels.
# Arguments:
#     None.
# Results:
#     A list of label and value pairs, in the order of the items.
proc HeaderItems {} {
    global aExtraInfomet
    set items {}
    for {set n 1} {$n <= 9} {incr n} {
        if {![info exists aExtraInfomet(headerInfo$n)]} {
            continue
        }
        set label "Item $n"
        if {[info exists aExtraInfomet(headerInfoName$n)]
                && [string trim $aExtraInfomet(headerInfoName$n)] ne ""} {
            set label [string trim $aExtraInfomet(headerInfoName$n)]
        }
        lappend items $label [string trim $aExtraInfomet(headerInfo$n)]
    }
    return $items
}

# ---------------------------------------------------------------------------
# Running the analyses on this machine
# ---------------------------------------------------------------------------

# CoreCount --
#     The number of cores this process may use.
proc CoreCount {} {
    # nproc is there on every Linux; without it one core is assumed.
    if {[catch {exec nproc} count] || ![string is integer -strict $count]
            || $count < 1} {
        return 1
    }
    return $count
}

# StartAnalysis --
#     Starts the execution script of a prepared file in the background.
# Arguments:
#     record  the record
# Results:
#     "" when it started; else why it could not be started.  Side effects:
#     batch(output,NUMBER) and batch(started,NUMBER) are set.
proc StartAnalysis {record} {
    global batch
    set work [dict get $record work]
    DeleteDirectory ${work}done
    set command [dict get $record command]
    # The execution script reports nothing on its own channels normally;
    # what it does write is kept in the work directory.  One that cannot
    # be started fails its file.
    if {[catch {open |[list {*}$command 2>@1] r} channel]} {
        return $channel
    }
    fconfigure $channel -blocking 0
    set number [dict get $record number]
    set batch(output,$number) ""
    set batch(started,$number) [clock milliseconds]
    fileevent $channel readable [list AnalysisOutput $number $channel]
    return ""
}

# AnalysisOutput --
#     Collects what an execution script writes; at its end records how it
#     ended and wakes the scheduler.
# Arguments:
#     number   the file's number
#     channel  the pipe
# Results:
#     None.
proc AnalysisOutput {number channel} {
    global batch
    append batch(output,$number) [read $channel]
    if {![eof $channel]} {
        return
    }
    fconfigure $channel -blocking 1
    # A script that ends with a non-zero status makes close raise.
    set status 0
    if {[catch {close $channel} message options]} {
        set code [dict get $options -errorcode]
        if {[lindex $code 0] eq "CHILDSTATUS"} {
            set status [lindex $code 2]
        } else {
            set status 1
            append batch(output,$number) $message
        }
    }
    lappend batch(ended) [list $number $status]
    set batch(event) 1
    return
}

# AnalysisResult --
#     The record of a file whose analysis has ended.
# Arguments:
#     record   the record
#     status   the execution script's exit status
#     seconds  its wall time
#     output   what it wrote on its own channels
# Results:
#     The record, finished or failed.
proc AnalysisResult {record status seconds output} {
    set work [dict get $record work]
    if {$output ne ""} {
        set channel [open ${work}execution-script.out w]
        puts -nonewline $channel $output
        close $channel
    }
    dict set record seconds [format %.1f $seconds]
    dict set record ran 1
    if {$status == 0 && [file isfile [dict get $record csv]]} {
        dict set record status finished
        dict set record message ""
    } else {
        dict set record status failed
        dict set record message [AnalysisFailure $work $status $output]
    }
    SaveRecord $record
    return $record
}

# AnalysisFailure --
#     Why an analysis failed, from its log: quenfit's message when it gave
#     one.
# Arguments:
#     work    the work directory
#     status  the execution script's exit status
#     output  what the execution script wrote
# Results:
#     The message.
proc AnalysisFailure {work status output} {
    set log ""
    # A missing log means the analysis did not even start.
    if {![catch {open ${work}quenfit.log r} channel]} {
        set log [read $channel]
        close $channel
    }
    foreach line [split $log \n] {
        if {[string match "quenfit: *" $line]} {
            return "analysis failed: [string range $line 9 end]"
        }
    }
    # A shell reports a program ended by a signal as 128 + the signal.
    if {$status > 128 && $status < 160} {
        return "the analysis was stopped by signal [expr {$status - 128}]\
            (cancelled, out of time or of memory?)"
    }
    set last ""
    foreach line [split "$log\n$output" \n] {
        if {[string trim $line] ne ""} {
            set last [string trim $line]
        }
    }
    if {$last eq ""} {
        set last "the execution script ended with status $status"
    }
    return "analysis failed: $last"
}

# RunLocally --
#     Prepares and analyses the files on this machine, as many analyses at
#     once as batch(jobs) says.  A file is prepared while the analyses of
#     the others run, so that a core is never idle for long.
# Arguments:
#     records  the records of the files to analyse, in order
# Results:
#     The records, finished, failed or skipped, in the same order.
proc RunLocally {records} {
    global batch
    set jobs $batch(jobs)
    if {$jobs == 0} {
        set jobs [CoreCount]
    }
    set waiting $records
    set ready {}
    set running {}
    set done {}
    set progress [NewProgress [llength $records]]
    set batch(ended) {}

    while 1 {
        # 1. Free places take prepared files; a file is prepared only
        #    when it is needed next.
        while {[dict size $running] < $jobs
                && ([llength $ready] > 0 || [llength $waiting] > 0)} {
            if {[llength $ready] == 0} {
                set waiting [lassign $waiting record]
                set record [PrepareFile $record 0]
                if {[dict get $record status] ne "prepared"} {
                    dict set done [dict get $record number] $record
                    set progress [ReportFile $progress $record]
                    continue
                }
                lappend ready $record
            }
            set ready [lassign $ready record]
            set failure [StartAnalysis $record]
            if {$failure ne ""} {
                dict set record status failed
                dict set record message "the execution script cannot be\
                    started: $failure"
                SaveRecord $record
                dict set done [dict get $record number] $record
                set progress [ReportFile $progress $record]
                continue
            }
            dict set running [dict get $record number] $record
        }

        # 2. The next file is prepared while the others run.
        if {[llength $ready] == 0 && [llength $waiting] > 0} {
            set waiting [lassign $waiting record]
            set record [PrepareFile $record 0]
            if {[dict get $record status] eq "prepared"} {
                lappend ready $record
            } else {
                dict set done [dict get $record number] $record
                set progress [ReportFile $progress $record]
            }
        }

        # 3. Nothing left to wait for.
        if {[dict size $running] == 0 && [llength $batch(ended)] == 0} {
            if {[llength $ready] == 0 && [llength $waiting] == 0} {
                break
            }
            continue
        }

        # 4. The end of an analysis.
        if {[llength $batch(ended)] == 0} {
            vwait batch(event)
        }
        foreach ended $batch(ended) {
            lassign $ended number status
            set record [dict get $running $number]
            dict unset running $number
            set seconds [expr {([clock milliseconds]
                - $batch(started,$number)) / 1000.0}]
            set record [AnalysisResult $record $status $seconds \
                $batch(output,$number)]
            unset batch(output,$number) batch(started,$number)
            dict set done $number $record
            set progress [ReportFile $progress $record]
        }
        set batch(ended) {}
    }

    set result {}
    foreach record $records {
        lappend result [dict get $done [dict get $record number]]
    }
    return $result
}

# ---------------------------------------------------------------------------
# Progress on the terminal
# ---------------------------------------------------------------------------

# NewProgress --
#     The progress of a batch of files.
# Arguments:
#     total  the number of files
# Results:
#     A dictionary: total, done, failed, start (ms), durations.
proc NewProgress {total} {
    global batch
    set jobs $batch(jobs)
    if {$jobs == 0} {
        set jobs [CoreCount]
    }
    return [dict create total $total done 0 failed 0 skipped 0 \
        start [clock milliseconds] jobs $jobs]
}

# ReportFile --
#     Reports a file whose work has ended: one line with the count of
#     files done and failed, the time left, and the file.
# Arguments:
#     progress  the progress
#     record    the file's record
# Results:
#     The new progress.
proc ReportFile {progress record} {
    dict incr progress done
    set status [dict get $record status]
    switch -- $status {
        failed {
            dict incr progress failed
        }
        skipped {
            dict incr progress skipped
        }
    }
    set line [ProgressLine $progress]
    set source [dict get $record source]
    switch -- $status {
        finished {
            append line "  ok  $source"
        }
        failed {
            append line "  FAILED  $source: [dict get $record message]"
        }
        skipped {
            append line "  skipped (no converter takes it)  $source"
        }
        default {
            append line "  $status  $source"
        }
    }
    foreach note [dict get $record notes] {
        append line "\n    note: $note"
    }
    puts $line
    flush stdout
    return $progress
}

# ProgressLine --
#     "quenbatch: 12/40 done, 1 failed, about 2 min left".
proc ProgressLine {progress} {
    set done [dict get $progress done]
    set total [dict get $progress total]
    set line "quenbatch: $done/$total done"
    if {[dict get $progress failed] > 0} {
        append line ", [dict get $progress failed] failed"
    }
    set left [expr {$total - $done}]
    if {$left > 0 && $done > 0} {
        # The files so far took this long each, on average, with as many
        # at once as there are places.
        set elapsed [expr {([clock milliseconds] - [dict get $progress start])
            / 1000.0}]
        set seconds [expr {$elapsed / $done * $left}]
        append line ", about [Duration $seconds] left"
    }
    return $line
}

# Duration --
#     A number of seconds in words: "40 s", "3 min", "2 h 10 min".
proc Duration {seconds} {
    set seconds [expr {round($seconds)}]
    if {$seconds < 90} {
        return "$seconds s"
    }
    set minutes [expr {round($seconds / 60.0)}]
    if {$minutes < 90} {
        return "$minutes min"
    }
    return "[expr {$minutes / 60}] h [expr {$minutes % 60}] min"
}

# ---------------------------------------------------------------------------
# The summary table
# ---------------------------------------------------------------------------

# CsvRecords --
#     The records of a CSV text (fields separated by commas; a field in
#     double quotes may hold commas, line breaks and doubled quotes).
# Arguments:
#     text  the text
# Results:
#     A list of records, each a list of fields.  A quote that is never
#     closed takes the rest of the text.
proc CsvRecords {text} {
    set records {}
    set record {}
    set field ""
    set length [string length $text]
    set i 0
    set quoted 0
    while {$i < $length} {
        set c [string index $text $i]
        if {$quoted} {
            if {$c eq "\""} {
                if {[string index $text [expr {$i + 1}]] eq "\""} {
                    append field \"
                    incr i
                } else {
                    set quoted 0
                }
            } else {
                append field $c
            }
        } elseif {$c eq "\""} {
            set quoted 1
        } elseif {$c eq ","} {
            lappend record $field
            set field ""
        } elseif {$c eq "\n" || $c eq "\r"} {
            if {$c eq "\r" && [string index $text [expr {$i + 1}]] eq "\n"} {
                incr i
            }
            lappend record $field
            lappend records $record
            set record {}
            set field ""
        } else {
            append field $c
        }
        incr i
    }
    if {$field ne "" || [llength $record] > 0} {
        lappend record $field
        lappend records $record
    }
    return $records
}

# CsvLine --
#     One line of CSV: a field that holds a comma, a double quote or a line
#     break is written in double quotes, with inner quotes doubled.
proc CsvLine {fields} {
    set out {}
    foreach field $fields {
        if {[regexp {[",\r\n]} $field]} {
            set field "\"[string map {\" \"\"} $field]\""
        }
        lappend out $field
    }
    return [join $out ,]
}

# ReadCsvFile --
#     quenfit's CSV file as a header and rows of named fields.
# Arguments:
#     path  the file
# Results:
#     A list: the column names, then a list of dictionaries from column
#     name to field (one per voxel).
proc ReadCsvFile {path} {
    set channel [open $path r]
    set text [read $channel]
    close $channel
    set records [CsvRecords $text]
    set columns [lindex $records 0]
    set rows {}
    foreach record [lrange $records 1 end] {
        set row {}
        foreach column $columns field $record {
            if {$column ne ""} {
                dict set row $column $field
            }
        }
        lappend rows $row
    }
    return [list $columns $rows]
}

# The columns of quenfit's CSV that are not quantities.
set ::csvVoxelColumns {Data Row Col Slice}
set ::csvTrailingColumns {FWHM SNR Flags Error}

# SummaryTable --
#     The summary table of a batch: one row per file and voxel with the
#     file, its header items, each quantity's concentration and %SD, FWHM,
#     S/N, quality flags and the error, and where the results were saved.
#     A file that failed has one row with its message.
# Arguments:
#     records  the records of the batch's files, in order
# Results:
#     A list: the column names, then the rows (lists of fields).
proc SummaryTable {records} {
    # 1. The header items' labels and the quantities, in the order in which
    #    they first appear.
    set labels {}
    set quantities {}
    set tables {}
    foreach record $records {
        if {[dict get $record status] eq "skipped"} {
            continue
        }
        foreach {label value} [dict get $record header] {
            if {$label ni $labels} {
                lappend labels $label
            }
        }
        set table {{} {}}
        if {[dict get $record status] eq "finished"} {
            set table [ReadCsvFile [dict get $record csv]]
            foreach column [lindex $table 0] {
                if {$column in $::csvVoxelColumns
                        || $column in $::csvTrailingColumns
                        || [string match {* %SD} $column]} {
                    continue
                }
                if {$column ni $quantities} {
                    lappend quantities $column
                }
            }
        }
        lappend tables [list $record $table]
    }

    # 2. The columns.
    set columns [list File {*}$labels Row Col Slice]
    foreach quantity $quantities {
        lappend columns $quantity "$quantity %SD"
    }
    lappend columns FWHM SNR Flags Error "Saved in"

    # 3. The rows.
    set rows {}
    foreach entry $tables {
        lassign $entry record table
        set header [dict get $record header]
        set leading [list [dict get $record source]]
        foreach label $labels {
            set value ""
            if {[dict exists $header $label]} {
                set value [dict get $header $label]
            }
            lappend leading $value
        }
        set save [dict get $record save]
        if {[dict get $record status] ne "finished"} {
            set row $leading
            lappend row {*}[lrepeat [expr {[llength $columns]
                - [llength $leading] - 2}] ""] \
                [dict get $record message] $save
            lappend rows $row
            continue
        }
        foreach voxel [lindex $table 1] {
            set row $leading
            foreach column [lrange $columns [llength $leading] end-1] {
                set value ""
                if {[dict exists $voxel $column]} {
                    set value [dict get $voxel $column]
                }
                lappend row $value
            }
            lappend row $save
            lappend rows $row
        }
    }
    return [list $columns $rows]
}

# PlainTable --
#     A table as plain text: columns aligned, separated by two blanks.
# Arguments:
#     columns  the column names
#     rows     the rows
# Results:
#     The text, one line per row after the line of names.
proc PlainTable {columns rows} {
    set widths {}
    foreach column $columns {
        lappend widths [string length $column]
    }
    foreach row $rows {
        set i 0
        foreach field $row {
            set field [OneLine $field]
            if {[string length $field] > [lindex $widths $i]} {
                lset widths $i [string length $field]
            }
            incr i
        }
    }
    set lines {}
    foreach row [linsert $rows 0 $columns] {
        set cells {}
        foreach field $row width $widths {
            lappend cells [format %-*s $width [OneLine $field]]
        }
        lappend lines [string trimright [join $cells "  "]]
    }
    return "[join $lines \n]\n"
}

# WriteSummary --
#     Writes the summary table of a batch, as summary.csv and summary.txt
#     in the batch directory.
# Arguments:
#     records  the records of the batch's files
# Results:
#     The two paths.
proc WriteSummary {records} {
    global batch
    lassign [SummaryTable $records] columns rows
    set directory [AbsoluteName $batch(output)]
    set csv $directory/summary.csv
    set text $directory/summary.txt
    set lines [list [CsvLine $columns]]
    foreach row $rows {
        lappend lines [CsvLine $row]
    }
    WriteWhole $csv "[join $lines \n]\n"
    WriteWhole $text [PlainTable $columns $rows]
    return [list $csv $text]
}

# WriteWhole --
#     Writes a file beside its final name and renames it into place.
proc WriteWhole {path text} {
    set channel [open $path.new w]
    fconfigure $channel -translation lf
    puts -nonewline $channel $text
    close $channel
    file rename -force -- $path.new $path
    return
}

# ---------------------------------------------------------------------------
# The command
# ---------------------------------------------------------------------------

# BatchFiles --
#     The records of the files named on the command line: finished ones
#     of an earlier run as they are (unless they are to be redone), new
#     ones for the others.  The list of the batch's files is kept in the
#     batch directory for --collect.
# Arguments:
#     None.
# Results:
#     A list: all records in order, and the records to analyse.
proc BatchFiles {} {
    global batch
    set inputs [InputFiles]
    set previous [LoadRecords]
    set next 1
    dict for {source record} $previous {
        if {[dict get $record number] >= $next} {
            set next [expr {[dict get $record number] + 1}]
        }
    }
    file mkdir [FilesDirectory]

    # A job of an earlier run that still works in the batch directory is
    # never disturbed.
    set jobs {}
    dict for {source record} $previous {
        if {[dict get $record status] eq "submitted"} {
            lappend jobs {*}[dict get $record jobs]
        }
    }
    if {[llength $jobs] > 0} {
        set queued [JobsQueued [lsort -unique $jobs]]
        if {[llength $queued] > 0} {
            BatchFail "the Slurm job [join $queued {, }] of an earlier run\
                still works in [AbsoluteName $batch(output)]: wait for it\
                (quenbatch --collect -o $batch(output)) or cancel it\
                (scancel [join $queued { }])"
        }
    }

    set all {}
    set todo {}
    foreach input $inputs {
        set source [dict get $input source]
        set old ""
        if {[dict exists $previous $source]} {
            set old [dict get $previous $source]
            if {!$batch(redo) && [IsFinished $old]} {
                dict set batch(saveOwners) [dict get $old save] $source
                lappend all $old
                continue
            }
        }
        set record [NewRecord $input $old $next]
        if {$old eq ""} {
            incr next
        }
        lappend all $record
        lappend todo $record
    }
    set sources {}
    foreach record $all {
        lappend sources [dict get $record source]
    }
    WriteWhole [AbsoluteName $batch(output)]/files.list "[join $sources \n]\n"
    return [list $all $todo]
}

# Merge --
#     The records in order, with the new ones in place of the old.
proc Merge {all updated} {
    set byNumber {}
    foreach record $updated {
        dict set byNumber [dict get $record number] $record
    }
    set result {}
    foreach record $all {
        set number [dict get $record number]
        if {[dict exists $byNumber $number]} {
            set record [dict get $byNumber $number]
        }
        lappend result $record
    }
    return $result
}

# Finish --
#     Writes the summary table and tells how the batch went.
# Arguments:
#     records  the records of all files of the batch
# Results:
#     The exit status: 0 when every file's results are there, 1 when a
#     file failed or is not finished.
proc Finish {records} {
    set counts [dict create finished 0 failed 0 skipped 0 other 0]
    foreach record $records {
        set status [dict get $record status]
        if {![dict exists $counts $status]} {
            set status other
        }
        dict incr counts $status
    }
    set table {}
    set analysed [expr {[llength $records] - [dict get $counts skipped]}]
    if {$analysed > 0} {
        lassign [WriteSummary $records] csv text
        set table " Table: $csv (and $text)."
    }
    set line "quenbatch: [llength $records] files:\
        [dict get $counts finished] analysed, [dict get $counts failed]\
        failed"
    if {[dict get $counts skipped] > 0} {
        append line ", [dict get $counts skipped] skipped (not data files)"
    }
    if {[dict get $counts other] > 0} {
        append line ", [dict get $counts other] not finished"
    }
    puts "$line.$table"
    if {[dict get $counts failed] > 0 || [dict get $counts other] > 0} {
        return 1
    }
    return 0
}

# BatchMain --
#     The quenbatch command.
# Arguments:
#     arguments  the command line after the program name
# Results:
#     The exit status: 0 all analysed, 1 a file failed, 2 a bad command
#     line or set-up.
proc BatchMain {arguments} {
    global batch
    BatchDefaults
    set code [catch {
        ParseCommandLine $arguments
        StartUp
        file mkdir [AbsoluteName $batch(output)]
        if {$batch(collect)} {
            set status [CollectBatch]
        } else {
            lassign [BatchFiles] all todo
            if {[llength $all] > [llength $todo]} {
                puts "quenbatch: [expr {[llength $all] - [llength $todo]}]\
                    of [llength $all] files are finished already (--redo\
                    analyses them again)."
            }
            if {$batch(slurm)} {
                set status [RunOnSlurm $all $todo]
            } else {
                set status [Finish [Merge $all [RunLocally $todo]]]
            }
        }
        set status
    } result options]
    if {$code == 0} {
        return $result
    }
    if {[dict get $options -errorcode] eq {QUENBATCH USAGE}} {
        puts stderr "quenbatch: $result\n(quenbatch --help tells the options)"
        return 2
    }
    if {[lindex [dict get $options -errorcode] 0] eq "QUENBATCH"} {
        puts stderr "quenbatch: $result"
        return 2
    }
    puts stderr "quenbatch: $result"
    puts stderr [dict get $options -errorinfo]
    return 2
}
