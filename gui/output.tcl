# output.tcl --
#
#     Output and execution: where the results of an analysis go and how the
#     outside programs that work on an analysis are run.  Each section below
#     stands on its own.
#
#     Save-directory naming owns the guiDefaults keys of the save-directory
#     configuration (i_nSaveDirectorySegments, i_saveDirectorySegment1 ...)
#     and the aGlobal keys i_saveDirectory, i_saveDirectoryEntry, i_failed
#     and i_CompactHeaderInfo1 ... i_CompactHeaderInfo9.  The preprocessor
#     run owns the outcome rules and messages of the user's preprocessor.
#
#     The sections after them: the save-directory dialogs, the output-script
#     writer (the shell script that copies the chosen results into the save
#     directory after the analysis), the start of the execution script in
#     the background, the file-default choosers of the control-defaults
#     file, the preprocessor and the execution script, and the saving of
#     changed control parameters as new control defaults.  They own the
#     aGlobal keys i_configSaveDir, i_defaultEntryDisplay, i_dataDirectory,
#     i_dataEntryDisplay, i_fixedEntry, i_overwrite, i_filenamesAsExtensions,
#     i_changeFileDefaultDirectory, i_finalValue, i_controlChanges,
#     i_controlDefaultsPathNew and i_controlDefaultsFilename, the arrays
#     aControlCompact, aControlInitialCompact and aControlDefaults, and the
#     frame elements configSaveDir, enterNewSaveDirectory, changeFileDefault
#     and newDefaults.

# ---------------------------------------------------------------------------
# Save-directory naming
#
# The save directory offered for an analysis is assembled from a stored
# configuration: an ordered list of segments, each either symbolic
# ("**defaultDir**", "**dataDir**", "**headerInfo1**" ... "**headerInfo9**")
# or fixed text such as "/" or "_".  Header items differ from data set to
# data set, so one configuration gives every spectrum a directory of its
# own.  Header values come from the scanner file: what they contribute never
# holds a "/" and is never "." or "..", so that they cannot lead out of the
# configured directory tree.
# ---------------------------------------------------------------------------

# HeaderContribution --
#     What a header value contributes to a save directory: the value
#     compacted (its words joined by "_"), each "/" made "_", and a value
#     made only of dots made of as many "_".
# Arguments:
#     value  the header value
# Results:
#     The contribution, possibly "".
proc HeaderContribution {value} {
    set compact [string map {/ _} [LinkWithUnderline $value]]
    if {[regexp {^\.+$} $compact]} {
        set compact [string map {. _} $compact]
    }
    return $compact
}

# HeaderItemUsable --
#     Tells whether header item n of the water-suppressed data holds at
#     least one character that is not white space.
# Arguments:
#     n  the item number
# Results:
#     1 or 0.
proc HeaderItemUsable {n} {
    global aExtraInfomet
    return [expr {[info exists aExtraInfomet(headerInfo$n)]
        && [string trim $aExtraInfomet(headerInfo$n)] ne ""}]
}

# RemoveIfEmptyDirectory --
#     Removes a directory again when it is empty.  A link is left alone.
# Arguments:
#     path  the directory
# Results:
#     None.  Failures are ignored: a directory that is not empty stays.
proc RemoveIfEmptyDirectory {path} {
    # The path may be gone already.
    if {[catch {file type $path} type] || $type ne "directory"} {
        return
    }
    # A directory with entries refuses to go, which is what is wanted.
    catch {file delete -- $path}
    return
}

# AssembleSaveDirectory --
#     Assembles the save directory from the stored configuration.
# Arguments:
#     None.
# Results:
#     The path; on failure the part assembled before the failing segment.
#     aGlobal(i_failed) is 1 when there are no segments or a segment
#     stopped the assembly, else 0.
proc AssembleSaveDirectory {} {
    global aGlobal guiDefaults aExtraInfomet

    # 1. Nothing yet.
    set path ""
    set aGlobal(i_failed) 1

    # 2. The segments in order; the first that fails stops the assembly.
    set count [SegmentCount guiDefaults]
    for {set n 1} {$n <= $count} {incr n} {
        set aGlobal(i_failed) 1
        set segment ""
        if {[info exists guiDefaults(i_saveDirectorySegment$n)]} {
            set segment \
                [LinkWithUnderline $guiDefaults(i_saveDirectorySegment$n)]
        }
        if {[string first ** $segment] >= 0} {
            # Symbolic segment.
            set word [string trim $segment *]
            if {$word eq "defaultDir"} {
                append path $aGlobal(i_saveDirectoryDefault)/
            } elseif {$word eq "dataDir"
                    && [info exists aGlobal(i_pathBinmet)]} {
                set dataPath $aGlobal(i_pathBinmet)
                append path [string range $dataPath 0 \
                    [expr {[string last / $dataPath] - 1}]]/
            } elseif {[regexp {^headerInfo([1-9])$} $word -> item]
                    && [info exists aExtraInfomet(headerInfo$item)]} {
                append path [HeaderContribution $aExtraInfomet(headerInfo$item)]
            } else {
                break
            }
        } else {
            # Fixed segment.
            if {$segment eq ""} {
                break
            }
            append path $segment
        }
        set aGlobal(i_failed) 0
    }

    # 3. Runs of slashes become one.
    regsub -all {/+} $path / path
    return $path
}

# InitializeSaveDirectory --
#     Offers the save directory of the current analysis: builds the data
#     type's default configuration when there is none, assembles the path
#     and checks that it can be created.  Reports nothing: whatever fails
#     gives the default save directory.
# Arguments:
#     None.
# Results:
#     None.  Side effects: aGlobal(i_saveDirectory); the configuration in
#     guiDefaults when there was none.
proc InitializeSaveDirectory {} {
    global aGlobal guiDefaults

    # 1. The default configuration of the data type.
    if {[SegmentCount guiDefaults] <= 0} {
        array unset guiDefaults i_saveDirectorySegment*
        set segments [list **defaultDir**]
        if {[info exists guiDefaults(i_fidType)]
                && $guiDefaults(i_fidType) eq "Siemens"} {
            # Siemens: one subdirectory named by items 1 and 2.
            if {[info exists aGlobal(i_existsExtraInfomet)]
                    && $aGlobal(i_existsExtraInfomet) == 1
                    && [HeaderItemUsable 1]} {
                lappend segments **headerInfo1**
                if {[HeaderItemUsable 2]} {
                    lappend segments _ **headerInfo2**
                }
            }
        } else {
            # The others: the usable items 1 to 4 as nested subdirectories.
            for {set n 1} {$n <= 4} {incr n} {
                if {[HeaderItemUsable $n]} {
                    if {[llength $segments] > 1} {
                        lappend segments /
                    }
                    lappend segments **headerInfo$n**
                }
            }
        }
        set n 0
        foreach segment $segments {
            set guiDefaults(i_saveDirectorySegment[incr n]) $segment
        }
        set guiDefaults(i_nSaveDirectorySegments) $n
    }

    # 2. The path, or the default save directory.  Only an absolute path
    #    is taken: a configuration edited by hand might begin otherwise.
    #    Nor is a name with a control character, which header items may
    #    hold when a converter of the user's own wrote them.
    set default $aGlobal(i_saveDirectoryDefault)
    set path [AssembleSaveDirectory]
    if {$aGlobal(i_failed) || [string index $path 0] ne "/"
            || [ControlCharacter $path] ne ""} {
        set path $default
    }

    # 3. The probe: a directory that cannot be created is not offered.
    #    The directory itself goes again when empty; its parents stay.
    if {[catch {file mkdir $path}]} {
        set path $default
    } else {
        RemoveIfEmptyDirectory $path
    }

    # 4. The default save directory itself would collect the results of
    #    every analysis whose data give no directory of their own (no
    #    header items), each over the last: such an analysis gets a
    #    directory of its own below it.
    if {[string trimright $path /] eq [string trimright $default /]} {
        set path $default/[OwnSaveDirectoryName]
    }
    set aGlobal(i_saveDirectory) $path
    return
}

# OwnSaveDirectoryName --
#     The name of the save directory of an analysis whose data give it no
#     name: the data file's name without its extension, then the date and
#     time of the analysis.
# Arguments:
#     None.  Reads aGlobal(i_pathBinmet) when it is set.
# Results:
#     The name, for example scan_2018-07-17_16-22-28.
proc OwnSaveDirectoryName {} {
    global aGlobal
    set name ""
    if {[info exists aGlobal(i_pathBinmet)]} {
        set name [string trimleft [HeaderContribution \
            [file rootname [LastComponent $aGlobal(i_pathBinmet)]]] ._]
    }
    if {$name eq ""} {
        set name analysis
    }
    return ${name}_[clock format [clock seconds] -format %Y-%m-%d_%H-%M-%S]
}

# ClearSaveDirectoryEntry --
#     Empties the save-directory configuration and the path constructed in
#     the configuration dialog.
# Arguments:
#     None.
# Results:
#     None.
proc ClearSaveDirectoryEntry {} {
    global aGlobal guiDefaults
    set count [SegmentCount guiDefaults]
    for {set n 1} {$n <= $count} {incr n} {
        unset -nocomplain guiDefaults(i_saveDirectorySegment$n)
    }
    set guiDefaults(i_nSaveDirectorySegments) 0
    set aGlobal(i_saveDirectoryEntry) ""
    return
}

# ScrollFieldsToEnd --
#     Scrolls every entry field below a window that shows a variable so
#     that the end of its text is visible.
# Arguments:
#     window    the window; nothing happens when it does not exist
#     variable  the variable name, as the fields are bound to it
# Results:
#     None.
proc ScrollFieldsToEnd {window variable} {
    if {![winfo exists $window]} {
        return
    }
    set windows [list $window]
    while {[llength $windows] > 0} {
        set windows [lassign $windows child]
        lappend windows {*}[winfo children $child]
        if {[winfo class $child] eq "Entry" && [string trimleft \
                [$child cget -textvariable] :] eq $variable} {
            $child xview end
        }
    }
    return
}

# CheckSaveDirectorySegment --
#     Appends one segment to the configuration being built in the
#     configuration dialog, when the value is acceptable, and assembles the
#     path anew.
# Arguments:
#     value  the value the segment stands for (plain data)
#     type   "**defaultDir**", "**dataDir**", "**headerInfo$n**" or
#            "noStar" for a fixed element
# Results:
#     None.  A refused value is explained in a message; nothing is
#     appended.
proc CheckSaveDirectorySegment {value type} {
    global aGlobal guiDefaults

    # 1. The value compacted.
    set value [LinkWithUnderline $value]

    # 2. The three rules; the last that applies gives the message.
    set rejected 0
    set rest $value
    if {[string match {*.\*} $value]} {
        set rest [string range $value 0 end-1]
    }
    if {$value eq "*" || [string first * $rest] >= 0} {
        set rejected 1
        set title "Illegal Character"
        set lines [list \
            "     The Save Directory name must not contain an asterisk,\
                \"*\"," \
            "except in the special usage (see Manual) with \".*\" at the end." \
            "Click on \"OK\" and try again."]
    }
    if {$value eq ""} {
        set rejected 1
        set title "Blank entry"
        set lines [list \
            "You must type an entry into the green field before clicking\
                \"Append Entry\"." \
            "Click on \"OK\" and try again."]
    }
    if {[SegmentCount guiDefaults] == 0 && [string index $value 0] ne "/"} {
        set rejected 1
        set title "Need absolute pathname"
        set lines [list \
            "The Save Directory must be an absolute path, i.e., it must start\
                with a slash, \"/\"." \
            "Click \"OK\" and start with an absolute pathname"]
        ClearSaveDirectoryEntry
    }
    #    A name with a control character would break the lines of the
    #    files it is written into (blanks, tabs and line breaks have been
    #    compacted already).
    set char [ControlCharacter $value]
    if {$char ne ""} {
        set rejected 1
        set title "Illegal Character"
        set lines [list \
            "     The Save Directory name must not contain control\
                characters; this entry holds $char:" \
            [ShownName $value] \
            "Click on \"OK\" and try again."]
    }

    # 3. A refused value.
    if {$rejected} {
        Message2Buttons $title left [join $lines \n] OK 1 .configSaveDir
        return
    }

    # 4. The segment, and the path so far.
    set n [expr {[SegmentCount guiDefaults] + 1}]
    set guiDefaults(i_nSaveDirectorySegments) $n
    if {[string first ** $type] >= 0} {
        set guiDefaults(i_saveDirectorySegment$n) $type
    } else {
        set guiDefaults(i_saveDirectorySegment$n) $value
    }
    set aGlobal(i_saveDirectoryEntry) [AssembleSaveDirectory]
    ScrollFieldsToEnd .configSaveDir aGlobal(i_saveDirectoryEntry)
    return
}

# CheckHeaderInfo --
#     Tells whether header item n can be offered as a segment, and prepares
#     what the configuration dialog shows for it.
# Arguments:
#     n  the item number, 1 to 9
# Results:
#     1 when the item is usable, else 0.  Side effects:
#     aGlobal(i_CompactHeaderInfo$n); a missing display label is made.
proc CheckHeaderInfo {n} {
    global aGlobal aExtraInfomet
    if {![info exists aExtraInfomet(headerInfo$n)]} {
        return 0
    }
    set compact [HeaderContribution $aExtraInfomet(headerInfo$n)]
    if {$compact eq ""} {
        return 0
    }
    if {![info exists aExtraInfomet(headerInfoName$n)]} {
        set aExtraInfomet(headerInfoName$n) \
            "No headerInfoName$n; error in scanconv"
    }
    set aGlobal(i_CompactHeaderInfo$n) $compact
    return 1
}

# CheckOpeningSaveDirectory --
#     Tests the constructed path by creating it; on success it becomes the
#     current save directory and the configuration dialog ends.
# Arguments:
#     None.
# Results:
#     None.  Side effects: aGlobal(i_saveDirectory) and
#     aGlobal(i_configSaveDir) on success; a message on failure.
proc CheckOpeningSaveDirectory {} {
    global aGlobal
    set path $aGlobal(i_saveDirectoryEntry)

    # 1. and 2. A path that cannot be created is explained; the dialog
    #    stays open.
    if {[catch {file mkdir $path} message]} {
        Message2Buttons "Cannot open Save Directory" left [join [list \
            "It is not possible to create your proposed Save Directory:" \
            $path \
            "" \
            "The following error message occurred:" \
            $message \
            "" \
            "Click \"OK\" in this window, and then either:" \
            "click \"Start Over\" to try again, or" \
            "click \"Cancel\" to give up and leave the configuration\
                unchanged."] \n] OK 1 .configSaveDir
        return
    }

    # 3. The probe leaves nothing behind; the dialog ends.
    RemoveIfEmptyDirectory $path
    set aGlobal(i_saveDirectory) $path
    set aGlobal(i_configSaveDir) 2
    return
}

# ---------------------------------------------------------------------------
# The preprocessor run
#
# The user's preprocessor may change the converter's output (above all the
# starting control parameters) right after the conversion.  It is started
# directly with an argument list, and the front end waits for it.  Every
# outcome other than success ends the program.
# ---------------------------------------------------------------------------

# PreprocessorFailure --
#     Shows why the preprocessor stopped the program and ends it.  "Abort
#     Quengui" keeps the preprocessor selected; "Switch Off Preprocessor"
#     deselects it.  The settings are saved either way.
# Arguments:
#     title  "Preprocessor Abort" or "Preprocessor Error Return"
#     lines  the lines of the message before its common ending
# Results:
#     Does not return.
proc PreprocessorFailure {title lines} {
    global guiDefaults
    lappend lines "" "" "Quengui is going to abort." "" \
        "Click on \"Switch Off Preprocessor\" to avoid using a Preprocessor\
            in future sessions.  " \
        "(You can later switch it on again in the \"Advanced Settings\"\
            menu.)" \
        "" \
        "Click on \"Abort Quengui\" to continue using the Preprocessor in\
            future sessions."
    ScrolledMessage2Buttons $title left [join $lines \n] \
        "Switch Off Preprocessor" 2 . ExitSave
    set guiDefaults(i_preprocessorPath) \
        "$guiDefaults(i_preprocessorDirectory)/ "
    ExitSave
}

# RunPreprocessor --
#     Runs the chosen preprocessor on the converter's output in the work
#     directory: cpStart, extraInfo and RAW of the water-suppressed data,
#     then extraInfo and RAW of the water reference when it has been
#     converted.  A preprocessor may ask for the water reference by
#     printing NeedWaterReference; it is then converted and the
#     preprocessor runs again.
# Arguments:
#     None.
# Results:
#     None.  Returns only when the preprocessor succeeded; every failure
#     ends the program.
proc RunPreprocessor {} {
    global aGlobal guiDefaults
    set path $guiDefaults(i_preprocessorPath)

    while 1 {
        # 1. Three arguments, or five with a converted water reference.
        set arguments [list $aGlobal(i_pathCpStart) \
            $aGlobal(i_pathExtraInfomet) $aGlobal(i_pathRAWmet)]
        if {[file isfile $aGlobal(i_pathRAWh2o)]} {
            lappend arguments $aGlobal(i_pathExtraInfoh2o) \
                $aGlobal(i_pathRAWh2o)
        }

        # 2. The run.  A relative path names a file of the current
        #    directory, never a program along PATH.
        set result [RunProgram [AbsolutePath $path] $arguments]
        set output [dict get $result output]

        # 3. The outcome.
        if {[dict get $result failed]} {
            set errorText [dict get $result errorText]
            if {[string first "Skipping namelist" $errorText] >= 0} {
                return
            }
            PreprocessorFailure "Preprocessor Abort" [list "" \
                "The following fatal Linux error(s) occurred while running\
                    your Preprocessor," \
                "$path :" "" $errorText]
        }
        if {$output eq ""} {
            return
        }
        if {[string first NeedWaterReference $output] < 0} {
            PreprocessorFailure "Preprocessor Error Return" [list "" \
                "Your Preprocessor, $path" \
                "exited abnormally, returning your error message:" "" \
                $output]
        }
        ScanConv h2o
    }
}

# ---------------------------------------------------------------------------
# Paths and names
# ---------------------------------------------------------------------------

# DirectoryPart --
#     The directory part of a path, taken as text.
# Arguments:
#     path  the path
# Results:
#     The text before the last "/" ("/" for a path directly below the root,
#     "." for a path without a "/").
proc DirectoryPart {path} {
    set slash [string last / $path]
    if {$slash < 0} {
        return .
    }
    if {$slash == 0} {
        return /
    }
    return [string range $path 0 [expr {$slash - 1}]]
}

# AnchoredPath --
#     A path made absolute against the starting directory.  A relative
#     path or one beginning with "~" would mean something else to file
#     commands, to exec and to a shell script run in another directory.
# Arguments:
#     path  the path
# Results:
#     The path itself when it begins with "/", else the starting
#     directory, "/" and the path.
proc AnchoredPath {path} {
    global aGlobal
    if {[string index $path 0] eq "/"} {
        return $path
    }
    return $aGlobal(i_pwd)/$path
}

# ShellWord --
#     A text as one shell word that the shell takes literally: in single
#     quotes, each inner single quote written as a closing quote, a
#     backslash-escaped quote and an opening quote.
# Arguments:
#     text  any text
# Results:
#     The quoted word.
proc ShellWord {text} {
    return '[string map [list ' '\\''] $text]'
}

# ---------------------------------------------------------------------------
# Save-directory dialogs
# ---------------------------------------------------------------------------

# ConfigureSaveDirectory --
#     The "Configure Save Directory" window: builds a new save-directory
#     configuration segment by segment.  While the window is open the
#     stored configuration is the one being built; "Cancel" (and closing
#     the window through the window manager) puts the old one back.
# Arguments:
#     None.
# Results:
#     None.  Side effects: the stored configuration and
#     aGlobal(i_saveDirectory) as the pressed button says.
proc ConfigureSaveDirectory {} {
    global aGlobal guiDefaults frame aExtraInfomet

    # 1. The stored configuration, aside.
    set saved [SaveDirectoryConfiguration]

    # 2. The configuration under construction starts empty.
    ClearSaveDirectoryEntry

    # 3. The window.
    set w .configSaveDir
    set frame(configSaveDir) $w
    MakeTopLevel $w 5 "Configure Save Directory"
    # As large as a screen of 1280 by 1024 pixels allows at most.
    wm minsize $w [expr {min(1390, [winfo screenwidth $w] - 80)}] \
        [expr {min(909, [winfo screenheight $w] - 100)}]
    wm protocol $w WM_DELETE_WINDOW CancelSaveDirectoryConfiguration
    set color $guiDefaults(i_colorEntry)

    # 3.1 The instructions.
    message $w.instructions -justify left -aspect 2000 -text "Here you\
        configure the structure of the default directory where your Quenfit\
        results will be saved.  This directory will then be offered in the\
        \"Control Parameters\" window.\n     The configuration is built from\
        one or more successive elements.  Click on the $color \"Append\"\
        buttons to append elements; most of these change with each spectrum,\
        so that each spectrum gets a unique directory.\n     You can also\
        type a fixed element into the $color field and add it with \"Append\
        Entry\".  A fixed element can be a single \"/\", to separate\
        subdirectory names.\n     The yellow field shows the Save Directory\
        constructed so far.  \"Start Over\" clears it, so that you can undo\
        errors.\n     If the yellow field ends with \".*\", e.g.,\
        \".../name.*\", then your results are archived in name.table, name.ps,\
        etc., instead of name/table, name/ps, etc.\n     Click on \"Cancel\"\
        to keep your old configuration.\n     Click on \"Set Configuration\"\
        to use the configuration in the yellow field, also for your future\
        default Save Directories.\n     Click on \"Restore Default\" to\
        restore the default configuration for $guiDefaults(i_fidType) data."
    FitMessageWidth $w.instructions 60 40
    pack $w.instructions -side top -anchor w
    SaveDirectorySeparator $w.separator1

    # 3.2 The default save directory.
    set aGlobal(i_defaultEntryDisplay) $aGlobal(i_saveDirectoryDefault)/
    SaveDirectoryRow $w.default "Default Save Directory: " 80 \
        aGlobal(i_defaultEntryDisplay) [list CheckSaveDirectorySegment \
            $aGlobal(i_saveDirectoryDefault) **defaultDir**]

    # 3.3 The directory of the data file, while it exists.
    if {[info exists aGlobal(i_pathBinmet)]} {
        set aGlobal(i_dataDirectory) [DirectoryPart $aGlobal(i_pathBinmet)]
        set aGlobal(i_dataEntryDisplay) $aGlobal(i_dataDirectory)/
        if {[file isdirectory [AnchoredPath $aGlobal(i_dataDirectory)]]} {
            SaveDirectoryRow $w.data "Original Data Directory: " 80 \
                aGlobal(i_dataEntryDisplay) [list CheckSaveDirectorySegment \
                    $aGlobal(i_dataDirectory) **dataDir**]
        }
    }

    # 3.4 A fixed element typed by the user.
    set aGlobal(i_fixedEntry) ""
    frame $w.fixed
    label $w.fixed.label -text "Enter a fixed element:"
    entry $w.fixed.entry -width 60 -background $color \
        -textvariable aGlobal(i_fixedEntry)
    button $w.fixed.append -text "Append Entry" -command AppendFixedSegment
    pack $w.fixed.label $w.fixed.entry $w.fixed.append -side left
    pack $w.fixed -side top -anchor w

    # 3.5 The header items, when the first one is usable.
    if {[CheckHeaderInfo 1]} {
        for {set n 1} {$n <= 9} {incr n} {
            if {![CheckHeaderInfo $n]} {
                continue
            }
            SaveDirectoryRow $w.header$n "$aExtraInfomet(headerInfoName$n):" \
                60 aGlobal(i_CompactHeaderInfo$n) \
                [list CheckSaveDirectorySegment \
                    $aGlobal(i_CompactHeaderInfo$n) **headerInfo$n**]
        }
    }
    SaveDirectorySeparator $w.separator2

    # 3.6 The path constructed so far, kept scrolled to its end.
    frame $w.constructed
    button $w.constructed.startOver -text "Start Over" \
        -command ClearSaveDirectoryEntry
    label $w.constructed.label -text "Constructed Save Directory:"
    entry $w.constructed.entry -width 80 -state readonly \
        -readonlybackground $guiDefaults(i_colorFollowMe) \
        -textvariable aGlobal(i_saveDirectoryEntry)
    pack $w.constructed.startOver $w.constructed.label \
        $w.constructed.entry -side left
    pack $w.constructed -side top -anchor w
    set scrollScript [list ScrollToEnd $w.constructed.entry]
    trace add variable aGlobal(i_saveDirectoryEntry) write $scrollScript
    ScrollToEnd $w.constructed.entry
    SaveDirectorySeparator $w.separator3

    # 3.7 The answers.
    frame $w.buttons
    button $w.buttons.cancel -text Cancel \
        -command CancelSaveDirectoryConfiguration
    button $w.buttons.set -text "Set Configuration" \
        -command CheckOpeningSaveDirectory
    button $w.buttons.restore -text "Restore Default" \
        -command RestoreSaveDirectoryDefault
    pack $w.buttons.cancel $w.buttons.set $w.buttons.restore -side left \
        -padx 40
    pack $w.buttons -side top -anchor w -pady 10

    # 4. The answer.
    set aGlobal(i_configSaveDir) 0
    vwait aGlobal(i_configSaveDir)
    trace remove variable aGlobal(i_saveDirectoryEntry) write $scrollScript

    # 5. "Cancel" keeps the configuration from before.
    if {$aGlobal(i_configSaveDir) == 1} {
        RestoreSaveDirectoryConfiguration $saved
    }

    # 6. Back to the control panel.
    set oldWindow .
    if {[info exists frame(offerControl)]} {
        set oldWindow $frame(offerControl)
    }
    DestroyWindowElaborately $w $oldWindow
    return
}

# SaveDirectoryConfiguration --
#     The stored save-directory configuration.
# Arguments:
#     None.
# Results:
#     A list: the segment count, then the segments in order.
proc SaveDirectoryConfiguration {} {
    global guiDefaults
    set count [SegmentCount guiDefaults]
    set result [list $guiDefaults(i_nSaveDirectorySegments)]
    for {set n 1} {$n <= $count} {incr n} {
        if {[info exists guiDefaults(i_saveDirectorySegment$n)]} {
            lappend result $guiDefaults(i_saveDirectorySegment$n)
        } else {
            lappend result ""
        }
    }
    return $result
}

# RestoreSaveDirectoryConfiguration --
#     Makes a configuration taken by SaveDirectoryConfiguration the stored
#     one again.
# Arguments:
#     configuration  the list
# Results:
#     None.
proc RestoreSaveDirectoryConfiguration {configuration} {
    global guiDefaults
    set count [SegmentCount guiDefaults]
    for {set n 1} {$n <= $count} {incr n} {
        unset -nocomplain guiDefaults(i_saveDirectorySegment$n)
    }
    set segments [lassign $configuration guiDefaults(i_nSaveDirectorySegments)]
    set n 0
    foreach segment $segments {
        set guiDefaults(i_saveDirectorySegment[incr n]) $segment
    }
    return
}

# CancelSaveDirectoryConfiguration --
#     The "Cancel" button of the configuration window.
proc CancelSaveDirectoryConfiguration {} {
    global aGlobal
    ClearSaveDirectoryEntry
    set aGlobal(i_configSaveDir) 1
    return
}

# RestoreSaveDirectoryDefault --
#     The "Restore Default" button of the configuration window: the data
#     type's default configuration and the save directory built from it.
proc RestoreSaveDirectoryDefault {} {
    global aGlobal
    ClearSaveDirectoryEntry
    InitializeSaveDirectory
    set aGlobal(i_configSaveDir) 3
    return
}

# AppendFixedSegment --
#     The "Append Entry" button: appends the text of the fixed-element
#     field as it is now.
proc AppendFixedSegment {} {
    global aGlobal
    CheckSaveDirectorySegment $aGlobal(i_fixedEntry) noStar
    return
}

# ScrollToEnd --
#     Scrolls an entry so that the end of its text is visible.  Used as a
#     variable trace, whose own arguments are ignored.
# Arguments:
#     entry  the entry
#     args   ignored
proc ScrollToEnd {entry args} {
    if {[winfo exists $entry]} {
        $entry xview end
    }
    return
}

# SaveDirectorySeparator --
#     A white separator line across the configuration window.
proc SaveDirectorySeparator {path} {
    frame $path -height 3 -background white -relief ridge -borderwidth 1
    pack $path -side top -fill x -pady 4
    return
}

# SaveDirectoryRow --
#     One row of the configuration window: a green "Append" button, a
#     label and a read-only field scrolled to its end.
# Arguments:
#     path          the row's frame
#     text          the label
#     width         the field's width in characters
#     variableName  the variable the field shows
#     command       the button's command
# Results:
#     None.
proc SaveDirectoryRow {path text width variableName command} {
    global guiDefaults
    frame $path
    button $path.append -text Append -background $guiDefaults(i_colorEntry) \
        -command $command
    label $path.label -text $text
    entry $path.entry -width $width -state readonly \
        -textvariable $variableName
    pack $path.append $path.label $path.entry -side left
    pack $path -side top -anchor w
    $path.entry xview end
    return
}

# EnterNewSaveDirectory --
#     The "Change Save Directory" window, opened when a result would
#     overwrite a file in the save directory: another save directory (or
#     none), overwriting, or the exit query.
# Arguments:
#     target  the file that would be overwritten
# Results:
#     None.  "OK" sets aGlobal(i_saveDirectory) to the field's text;
#     "Overwrite files" sets aGlobal(i_overwrite) to 1; closing the window
#     leaves the save directory as configured.
proc EnterNewSaveDirectory {target} {
    global aGlobal guiDefaults frame
    set color $guiDefaults(i_colorEntry)

    # 1. The window.
    set w .enterNewSaveDirectory
    set frame(enterNewSaveDirectory) $w
    MakeTopLevel $w 5 "Change Save Directory"
    wm minsize $w 853 393

    # 2. What would happen.
    message $w.message -justify left -aspect 2000 -text "     You chose a\
        Save Directory (for saving your files) that already exists, and the\
        \nfollowing file (and perhaps others) in this Save Directory would be\
        overwritten:\n\n$target\n\n     You can avoid overwriting by\
        changing the Save Directory name in the $color field below.\n\n    \
        You can cancel all saving of files by deleting the $color entry and\
        leaving it blank."
    FitMessageWidth $w.message 60 40
    pack $w.message -side top -anchor w

    # 3. The save directory, as it was configured.
    set aGlobal(i_entry) $aGlobal(i_saveDirectory)
    if {$aGlobal(i_filenamesAsExtensions) == 1} {
        append aGlobal(i_entry) *
    }
    # Closing the window chooses nothing: the save directory goes back to
    # the form it was configured in, so that the same file is asked about
    # again.  Its stem alone would name a directory of its own.
    wm protocol $w WM_DELETE_WINDOW \
        [list KeepSaveDirectory $w $aGlobal(i_entry)]
    frame $w.entry
    label $w.entry.label -text "Save Directory: "
    entry $w.entry.field -width 100 -background $color \
        -textvariable aGlobal(i_entry)
    pack $w.entry.label $w.entry.field -side left
    pack $w.entry -side top -anchor w
    $w.entry.field xview end

    # 4. The instructions.
    label $w.instructions -justify left -text "     Click \"OK\" below to\
        use your new Save Directory in the $color field.\n\n     Click\
        \"Overwrite files\" to overwrite the files in your original Save\
        Directory."
    pack $w.instructions -side top -anchor w

    # 5. The answers.
    frame $w.buttons
    button $w.buttons.chooseme -text OK -command [list AcceptNewSaveDirectory $w]
    button $w.buttons.overwrite -text "Overwrite files" \
        -activebackground $guiDefaults(i_colorDanger) \
        -command [list AgreeToOverwrite $w]
    button $w.buttons.quit -text "Abort Quengui"
    pack $w.buttons.chooseme -side left -padx 30
    pack $w.buttons.overwrite -side left -padx 50
    pack $w.buttons.quit -side right -padx 30
    pack $w.buttons -side top -fill x -pady 10

    # 6. Closed by a button or by the window manager.
    tkwait window $w
    return
}

# AcceptNewSaveDirectory --
#     "OK" of the change-save-directory window.  A name with a control
#     character is refused, and the window stays open.
proc AcceptNewSaveDirectory {w} {
    global aGlobal guiDefaults
    if {[RefuseName $aGlobal(i_entry) "Save Directory" "Click on \"OK\" and\
            correct the Save Directory in the $guiDefaults(i_colorEntry)\
            field (or leave it blank to save nothing)." $w]} {
        return
    }
    set aGlobal(i_saveDirectory) $aGlobal(i_entry)
    DestroyWindowElaborately $w
    return
}

# KeepSaveDirectory --
#     Closing the change-save-directory window through the window manager.
# Arguments:
#     w           the window
#     configured  the save directory as it was configured
proc KeepSaveDirectory {w configured} {
    global aGlobal
    set aGlobal(i_saveDirectory) $configured
    DestroyWindowElaborately $w
    return
}

# AgreeToOverwrite --
#     "Overwrite files" of the change-save-directory window.
proc AgreeToOverwrite {w} {
    global aGlobal
    set aGlobal(i_overwrite) 1
    DestroyWindowElaborately $w
    return
}

# ---------------------------------------------------------------------------
# Output script
# ---------------------------------------------------------------------------

# OutputScript --
#     Writes the output script, which the execution script runs after the
#     analysis: it copies the chosen results from the work directory into
#     the save directory and shows or prints the PostScript output.  Every
#     path in it is one literally-taken shell word, whatever it holds.
#     The script ends with status 1 when a copy failed, else 0, so that the
#     execution script can keep the results and tell the user; what the
#     print command does never counts.  Also switches on the analysis
#     program's outputs that are copied.
# Arguments:
#     None.
# Results:
#     None.  Side effects: aGlobal(i_saveDirectory) is normalised,
#     i_filenamesAsExtensions and i_overwrite are set, and the output
#     parameters of aControl are set.
proc OutputScript {} {
    global aGlobal guiDefaults
    set work $aGlobal(i_uniqueDirectorySlash)

    # 1. The script file.
    set channel [OpenWriteTruncate $aGlobal(i_pathOutputScript) 755]

    # 2. Single voxel or multi-voxel; the per-voxel names the analysis
    #    program gives its files.
    set multiVoxel [IsTrueCsi]
    set voxelStems [list ""]
    if {$multiVoxel} {
        set voxelStems [VoxelFileStems]
    }

    # 3. The test of conversions saves into the default save directory.
    set testOnly [expr {$aGlobal(i_testConversionOnly) == 1}]
    if {$testOnly} {
        set aGlobal(i_saveDirectory) $aGlobal(i_saveDirectoryDefault)
    }

    # 4. The copies into the save directory.
    set blocks [SaveCopyBlocks $work $multiVoxel $voxelStems $testOnly]

    # 5. PostScript files of an earlier run would be shown again.
    foreach name [glob -nocomplain -types f -tails -directory $work *ps] {
        DeleteDirectory $work$name
    }

    # 6. The copies, then the display or print command on the PostScript
    #    files that the analysis wrote (none when none was asked for), then
    #    the outcome of the copies.
    set text ""
    if {[llength $blocks] > 0} {
        append text "[join $blocks \n]\n\n"
    }
    set command [string trim $guiDefaults(i_printCommand)]
    if {$command ne ""} {
        append text "for file in [ShellWord $work]*ps\ndo\n\[ -f \"\$file\" \]\
            || continue\n$command \"\$file\"\ndone\n"
    }
    if {$text ne ""} {
        WriteScriptText $channel "failed=0\n${text}exit \$failed\n"
    }

    # 7. Done; a failure here would already have shown in the writes.
    catch {close $channel}
    return
}

# SaveCopyBlocks --
#     The output script's copies into the save directory, which the user
#     may change while they are made: the directory is checked (the default
#     one replaces one that cannot be written), its name split into the
#     directory and a stem, and the copies are made again from the start
#     for every new save directory the user enters instead of overwriting.
#     Also switches on the analysis program's outputs that are copied.
# Arguments:
#     work        the work directory, with its trailing slash
#     multiVoxel  1 when the analysis writes files for every voxel
#     voxelStems  the per-voxel names the analysis program gives its files
#     testOnly    1 for the test of a conversion
# Results:
#     The shell commands of the copies, one block each.  Side effects:
#     aGlobal(i_saveDirectory) is normalised, i_filenamesAsExtensions and
#     i_overwrite are set, and the output parameters of aControl are set.
proc SaveCopyBlocks {work multiVoxel voxelStems testOnly} {
    global aGlobal
    set blocks {}
    while 1 {
        # 1. A save directory where the results can be written, else the
        #    default one; none: nothing is saved, not even the copies that
        #    an earlier pass made before it asked for another directory.
        if {![UsableSaveDirectory]} {
            set blocks {}
            break
        }

        # 2. A fresh pass.
        set blocks {}
        set aGlobal(i_overwrite) [expr {$testOnly ? 1 : 0}]

        # 3. The directory, and the stem of the names when the files are
        #    named as extensions.
        set save [SplitSaveDirectory]
        set asExtensions $aGlobal(i_filenamesAsExtensions)

        # 4. The prefix of the per-voxel files.
        if {$asExtensions && $multiVoxel} {
            set prefix [string trimright $save ./]_
        } else {
            set prefix $save
        }

        # 5. The results, in order; a save directory the user enters
        #    instead of overwriting starts the pass again.
        if {![AddSaveCopies blocks $work $save $prefix $multiVoxel \
                $voxelStems $testOnly]} {
            continue
        }

        # 6. No empty save directory is left behind when nothing is
        #    copied.
        if {[llength $blocks] == 0 && !$asExtensions} {
            # Not empty, or not removable: it stays.
            catch {file delete -- $save}
        }
        break
    }
    return $blocks
}

# UsableSaveDirectory --
#     Trims and anchors the save directory and makes sure the results can be
#     written there; when they cannot, the user is told that the default
#     save directory is used instead (or may abort).
# Arguments:
#     None.
# Results:
#     1 when there is a save directory to copy into, 0 when nothing is
#     saved (none given, or neither it nor the default can be written).
#     Side effects: aGlobal(i_saveDirectory) is the directory to use.
proc UsableSaveDirectory {} {
    global aGlobal
    # No save directory: nothing is saved.
    if {![info exists aGlobal(i_saveDirectory)]} {
        return 0
    }
    set aGlobal(i_saveDirectory) [string trim $aGlobal(i_saveDirectory)]
    if {$aGlobal(i_saveDirectory) eq ""} {
        return 0
    }
    # The script copies from within the work directory: a relative
    # save directory would put the results there, where they are lost.
    set aGlobal(i_saveDirectory) [AnchoredPath $aGlobal(i_saveDirectory)]

    # The directory, where the results can be written, or else the
    # default one.
    set message [SaveDirectoryProblem $aGlobal(i_saveDirectory)]
    if {$message ne ""} {
        if {[SaveDirectoryProblem $aGlobal(i_saveDirectoryDefault)] ne ""} {
            return 0
        }
        Message2Buttons "Cannot open Save Directory" left "It is not\
            possible to create your proposed Save\
            Directory:\n$aGlobal(i_saveDirectory)\n\nThe following error\
            message occurred:\n$message\n\nYour Quenfit files will be\
            saved in the default Save\
            Directory:\n$aGlobal(i_saveDirectoryDefault)\n\nClick on\
            \"OK\" to continue.\nClick on \"Abort Quengui\" to abort\
            Quengui." OK 2 . ExitQuery
        set aGlobal(i_saveDirectory) $aGlobal(i_saveDirectoryDefault)
    }
    return 1
}

# SplitSaveDirectory --
#     Gives the save directory one trailing slash; a final ".*" makes the
#     rest a prefix of the names instead.  A ".*" with no name before it
#     (or only dots) would make hidden files and files beside the
#     directory: the results then go into the directory under their own
#     names.
# Arguments:
#     None.
# Results:
#     The save directory with its trailing slash, or the prefix.  Side
#     effects: aGlobal(i_saveDirectory) becomes that result and
#     aGlobal(i_filenamesAsExtensions) says whether it is a prefix.
proc SplitSaveDirectory {} {
    global aGlobal
    set created $aGlobal(i_saveDirectory)
    set save [string trimright $aGlobal(i_saveDirectory) /]/
    set aGlobal(i_filenamesAsExtensions) 0
    if {[string last .* $save] == [string length $save] - 3
            && [string length $save] >= 3} {
        # The probe created a directory of the literal name.
        catch {file delete -- $created}
        set save [string range $save 0 end-2]
        if {[regexp {/\.+$} $save]} {
            set save [string trimright [DirectoryPart $save] /]/
        } else {
            set aGlobal(i_filenamesAsExtensions) 1
        }
    }
    set aGlobal(i_saveDirectory) $save
    return $save
}

# SaveResultTable --
#     The results the output script may copy, in order, with what decides
#     whether each is copied and the control parameters that make the
#     analysis program write it.
# Arguments:
#     work      the work directory, with its trailing slash
#     save      the save directory with its trailing slash, or the prefix
#     testOnly  1 for the test of a conversion
# Results:
#     A list of {setting condition target kind source parameters}: the
#     setting of guiDefaults that asks for the copy, a further condition,
#     the target, the kind of copy (single, pattern or csv), the source
#     file or the pattern's ending, and the control parameters to set.
proc SaveResultTable {work save testOnly} {
    global aGlobal
    if {$aGlobal(i_filenamesAsExtensions)} {
        set csvTarget ${save}csv
    } else {
        set csvTarget ${save}spreadsheet.csv
    }
    set h2oConverted [file isfile $aGlobal(i_pathRAWh2o)]
    return [list \
        [list i_saveControl [expr {!$testOnly}] ${save}control \
            single $aGlobal(i_pathControl) {}] \
        [list i_savemet [expr {!$testOnly}] ${save}RAW \
            single $aGlobal(i_pathRAWmet) {}] \
        [list i_saveh2o [expr {!$testOnly && $h2oConverted}] ${save}H2O \
            single $aGlobal(i_pathRAWh2o) {}] \
        [list i_savePs 1 ${save}ps pattern ps {lps= 8}] \
        [list i_saveTable [expr {!$testOnly}] ${save}table pattern table \
            [list ltable= 7 filtab= ${work}table]] \
        [list i_saveCoord [expr {!$testOnly}] ${save}coord pattern coord \
            [list lcoord= 9 filcoo= ${work}coord]] \
        [list i_saveCoraw [expr {!$testOnly}] ${save}coraw pattern coraw \
            [list lcoraw= 10 filcor= ${work}coraw]] \
        [list i_savePrint [expr {!$testOnly}] ${save}print pattern print \
            [list lprint= 6 filpri= ${work}print]] \
        [list i_saveCsv [expr {!$testOnly}] $csvTarget csv csv \
            [list lcsv= 11 filcsv= ${work}spreadsheet.csv]]]
}

# AddSaveCopies --
#     Adds the copy of every result asked for to the output script's
#     blocks, unless a file would be overwritten and the user enters a new
#     save directory instead of agreeing.
# Arguments:
#     blocksName  name of the caller's list of blocks, which grows
#     work        the work directory, with its trailing slash
#     save        the save directory with its trailing slash, or the prefix
#     prefix      the prefix of the per-voxel files
#     multiVoxel  1 when the analysis writes files for every voxel
#     voxelStems  the per-voxel names the analysis program gives its files
#     testOnly    1 for the test of a conversion
# Results:
#     1 when done, 0 when the user entered a new save directory (the blocks
#     added so far stay).  Side effects: the output parameters of aControl
#     are set for what is copied.
proc AddSaveCopies {blocksName work save prefix multiVoxel voxelStems testOnly} {
    global aGlobal guiDefaults aControl
    upvar 1 $blocksName blocks
    set results [SaveResultTable $work $save $testOnly]
    foreach result $results {
        lassign $result key condition target kind source parameters
        if {$guiDefaults($key) != 1 || !$condition} {
            continue
        }
        # 1. Never overwrite without asking: the files this analysis will
        #    write, under the names they will have.  The PostScript output
        #    is one file for every voxel.
        set targets [list $target]
        if {$kind eq "pattern" && $multiVoxel} {
            set targets [list ${prefix}$source]
            if {$source ne "ps"} {
                set targets [lmap stem $voxelStems {
                    string cat $prefix $stem $source
                }]
            }
        }
        if {$aGlobal(i_overwrite) == 0} {
            set index [lsearch -exact [lmap path $targets {
                file isfile $path}] 1]
            if {$index >= 0} {
                EnterNewSaveDirectory [lindex $targets $index]
                if {$aGlobal(i_overwrite) == 0} {
                    return 0
                }
            }
        }
        # 2. The copy; a failed one marks the script as failed.
        switch -- $kind {
            single {
                lappend blocks "cp -p [ShellWord $source] [ShellWord\
                    $target] || failed=1"
            }
            pattern {
                lappend blocks [CopyLoop $work *$source \
                    "[ShellWord $prefix]\"\$tail\""]
            }
            csv {
                lappend blocks [CopyLoop $work *$source [ShellWord $target]]
            }
        }
        # 3. The analysis program writes what is copied.
        foreach {parameter value} $parameters {
            set aControl($parameter) $value
        }
    }
    return 1
}

# SaveDirectoryProblem --
#     Makes a save directory (with its parents) and tests that files can
#     be written into it, as the output script will.  For a save directory
#     in the filenames-as-extensions form the directory that receives the
#     files is the one that holds the stem.
# Arguments:
#     path  the save directory, absolute, as the user gave it
# Results:
#     "" when the results can be written there; otherwise why not.
proc SaveDirectoryProblem {path} {
    # The system's text says why a directory cannot be made.
    if {[catch {file mkdir $path} message]} {
        return $message
    }
    set receiving [string trimright $path /]
    if {[string match *.\\* $receiving]} {
        set receiving [DirectoryPart $receiving]
    }
    # A probe file shows what the permission bits alone do not: a
    # read-only file system, or a directory of another user.
    set probe $receiving/.quengui-probe[pid]
    if {[catch {open $probe {WRONLY CREAT EXCL}} channel]} {
        return "cannot write into $receiving: $channel"
    }
    close $channel
    file delete -- $probe
    return ""
}

# VoxelFileStems --
#     The stems that the analysis program puts before the names of its
#     per-voxel files, one for each selected voxel of multi-voxel data:
#     "sl" slice "_r" row "_c" column "_".
# Arguments:
#     None.  Reads the dimensions and the selection in aControl.
# Results:
#     The list of stems; empty when the selection is not whole numbers
#     within the data (the analysis program then refuses it, and writes
#     nothing).
proc VoxelFileStems {} {
    global aControl
    foreach key {ndrows= ndcols= ndslic= irowst= irowen= icolst= icolen=
            islice=} {
        if {![info exists aControl($key)]
                || ![regexp {^\s*0*([0-9]{1,6})\s*$} $aControl($key) -> value]} {
            return {}
        }
        set n([string trimright $key =]) $value
    }
    if {$n(irowst) < 1 || $n(irowst) > $n(irowen) || $n(irowen) > $n(ndrows)
            || $n(icolst) < 1 || $n(icolst) > $n(icolen)
            || $n(icolen) > $n(ndcols) || $n(islice) < 1
            || $n(islice) > $n(ndslic)} {
        return {}
    }
    set stems {}
    for {set row $n(irowst)} {$row <= $n(irowen)} {incr row} {
        for {set column $n(icolst)} {$column <= $n(icolen)} {incr column} {
            lappend stems sl$n(islice)_r${row}_c${column}_
        }
    }
    return $stems
}

# CopyLoop --
#     The lines of a shell loop that copies the files of the work
#     directory that match a pattern.  A pattern that matches nothing (the
#     analysis wrote no such file) copies nothing; a copy that fails marks
#     the script as failed.
# Arguments:
#     work     the work directory
#     pattern  the unquoted pattern
#     target   the target as shell text (quoted by the caller)
# Results:
#     The six lines, without a final line end.
proc CopyLoop {work pattern target} {
    return "cd [ShellWord $work]\nfor tail in $pattern\ndo\n\[ -f \"\$tail\" \]\
        || continue\ncp -p \"\$tail\" $target || failed=1\ndone"
}

# WriteScriptText --
#     Writes text to the output script.
# Arguments:
#     channel  the open script
#     text     the text
# Results:
#     None.  A failed write ends the program through ErrorExit.
proc WriteScriptText {channel text} {
    if {[catch {puts -nonewline $channel $text} message]} {
        ErrorExit $message
    }
    return
}

# LastOfAControl --
#     Sets the control parameters that depend on the save directory and
#     the data files, and in the test of conversions selects the middle
#     voxel and leaves out the basis set and the water reference.
# Arguments:
#     None.
# Results:
#     None.
proc LastOfAControl {} {
    global aGlobal aControl

    # 1. The save directory, as the analysis program knows the form.
    if {[info exists aGlobal(i_saveDirectory)]} {
        set aControl(savdir=) $aGlobal(i_saveDirectory)
        if {$aGlobal(i_filenamesAsExtensions) == 1} {
            append aControl(savdir=) *
        }
    }

    # 2. and 3. The data files.
    set aControl(srcraw=) $aGlobal(i_pathBinmet)
    if {[info exists aGlobal(i_pathBinh2o)]
            && (([info exists aControl(doecc=)] && $aControl(doecc=) eq "T")
                || ([info exists aControl(dows=)] && $aControl(dows=) eq "T"))} {
        set aControl(srch2o=) $aGlobal(i_pathBinh2o)
    }

    # 4. The test of conversions shows the middle voxel's spectrum: without
    #    a basis set the analysis program shows the data instead of fitting
    #    them, and no water reference is asked for.
    if {$aGlobal(i_testConversionOnly) == 1} {
        unset -nocomplain aControl(filbas=) aControl(filh2o=) aControl(srch2o=)
        set aControl(doecc=) F
        set aControl(dows=) F
        FixMultiVoxelDimensions
        if {[IsTrueCsi]} {
            set aControl(islice=) [MiddleIndex $aControl(ndslic=)]
            set aControl(irowst=) [MiddleIndex $aControl(ndrows=)]
            set aControl(irowen=) $aControl(irowst=)
            set aControl(icolst=) [MiddleIndex $aControl(ndcols=)]
            set aControl(icolen=) $aControl(icolst=)
        }
    }
    return
}

# MiddleIndex --
#     The middle one of n: the integer part of 1 + n / 2.
proc MiddleIndex {n} {
    return [expr {int(1 + $n / 2.0)}]
}

# ---------------------------------------------------------------------------
# Running the analysis
# ---------------------------------------------------------------------------

# ExecutionScriptArguments --
#     The command line of the execution script for this analysis's work
#     directory: the work directory without its trailing slash, the nice
#     level (at least 1), the output script and, when one is set, the save
#     directory without trailing slashes.
# Arguments:
#     None.
# Results:
#     The list of three or four arguments.
proc ExecutionScriptArguments {} {
    global aGlobal

    # 1. The work directory, without its trailing slash.
    set work [string trimright $aGlobal(i_uniqueDirectorySlash) /]

    # 2. to 4. The nice level and the output script.
    set nice $aGlobal(i_nice)
    if {$nice < 1} {
        set nice 1
    }
    set arguments [list $work $nice $aGlobal(i_pathOutputScript)]

    # 5. The save directory, when there is one.
    if {[info exists aGlobal(i_saveDirectory)]} {
        set save [string trim $aGlobal(i_saveDirectory)]
        if {$save ne ""} {
            set save [string trimright $save /]
            if {$save eq ""} {
                set save /
            }
            # An absolute path is never read as a redirection by exec.
            lappend arguments [AnchoredPath $save]
        }
    }
    return $arguments
}

# RunExecutionScript --
#     Starts the execution script in the background on this analysis's
#     work directory.  It is never waited for.
# Arguments:
#     None.
# Results:
#     None.  A script that cannot be started is reported, and the program
#     ends with the settings saved.
proc RunExecutionScript {} {
    global aGlobal guiDefaults

    # 1. The end mark of an earlier start goes.
    DeleteDirectory $aGlobal(i_uniqueDirectorySlash)done

    # 2. The arguments.
    set arguments [ExecutionScriptArguments]

    # 3. and 4. The start, in the background; output and errors go where
    #    the program's own go.
    set script [AnchoredPath $guiDefaults(i_executionScriptPath)]
    if {[catch {exec $script {*}$arguments &} message]} {
        ScrolledMessage2Buttons "Non-Starting Execution Script" left "The\
            following error message occurred while trying to start your\
            Execution Script\n$guiDefaults(i_executionScriptPath)\
            :\n\n$message \n\nQuengui is going to abort.  \nClick \"OK\"\
            below, and check your Execution Script." OK 1
        ExitSave
    }
    return
}

# ShowUnsavedNotices --
#     Tells the user about analyses whose results could not be saved.  The
#     execution script runs in the background and has no window: when a
#     copy into the save directory fails, it keeps the results in
#     ~/.quenfit/unsaved and leaves a notice, one file named like the work
#     directory, in ~/.quenfit/notices.  Each notice is shown once here,
#     at the start of a pass, then removed.
# Arguments:
#     None.
# Results:
#     None.
proc ShowUnsavedNotices {} {
    global aGlobal
    set directory $aGlobal(i_writeAccessDirectory)/notices
    # Names beginning with a dot are notices still being written.
    foreach name [lsort [glob -nocomplain -types f -tails -directory \
            $directory *]] {
        set path $directory/$name
        set text ""
        # A notice that cannot be read is shown by its name alone.
        if {![catch {open $path r} channel]} {
            catch {set text [string trim [read $channel]]}
            close $channel
        }
        if {$text eq ""} {
            set text "The results of an analysis could not all be saved\
                (the disk may be full).\nThey are kept in\n   \
                $aGlobal(i_writeAccessDirectory)/unsaved/$name"
        }
        ScrolledMessage2Buttons "Results Not Saved" left $text OK 1
        # A notice that cannot be removed would only be shown again.
        catch {file delete -- $path}
    }
    return
}

# ---------------------------------------------------------------------------
# File-default choosers
# ---------------------------------------------------------------------------

# ChangeFileDefault --
#     The file-default chooser: lists a directory and lets the user pick
#     one of its files (or, when offered, none) as a setting.
# Arguments:
#     key              the guiDefaults key of the setting
#     emptyMessage     the message shown when the directory is empty
#     emptyEnds        1: an empty directory ends the program
#     title            the window title
#     upperText        the message above the label
#     lowerText        the message below the label
#     labelText        the label between them
#     reinitialize     1: a changed choice rebuilds the control parameters
#     onlyUse          1: only "Use Selected File" is offered
#     oldWindow        the window to return to after the empty-directory
#                      message; the control panel by default
# Results:
#     None.  Side effects: the setting, and the control parameters when
#     asked.
proc ChangeFileDefault {key emptyMessage emptyEnds title upperText lowerText \
        labelText reinitialize onlyUse {oldWindow ""}} {
    global aGlobal guiDefaults frame
    set panel .offerControl
    if {[info exists frame(offerControl)]} {
        set panel $frame(offerControl)
    }
    if {$oldWindow eq ""} {
        set oldWindow $panel
    }

    # 1. The directory of the current value.
    set directory [DirectoryPart $guiDefaults($key)]
    set aGlobal(i_changeFileDefaultDirectory) $directory
    MakeDirectory $directory

    # 2. Its names, those beginning with a dot left out.
    set names [lsort -dictionary \
        [glob -nocomplain -tails -directory $directory *]]

    # 3. Nothing to choose from.
    if {[llength $names] == 0} {
        Message2Buttons "No Files" left $emptyMessage OK 1 $oldWindow
        if {$emptyEnds == 1} {
            ExitSave
        }
        return
    }

    # 4. The window.
    set w .changeFileDefault
    set frame(changeFileDefault) $w
    MakeTopLevel $w 5 $title
    wm minsize $w 645 740
    # Closing the window applies the selection, as "Use Selected File".
    wm protocol $w WM_DELETE_WINDOW [list DestroyWindowElaborately $w $panel]
    message $w.upper -justify left -aspect 1000 -text $upperText
    label $w.label -justify left -text $labelText
    message $w.lower -justify left -aspect 1000 -text $lowerText
    pack $w.upper $w.label $w.lower -side top -anchor w

    # 5. The current choice.
    set initial " "
    if {[file isfile $guiDefaults($key)]} {
        set initial [LastComponent $guiDefaults($key)]
    }
    set aGlobal(i_finalValue) $initial

    # 4.4 The list, always shown, with the selection above it.
    set combo $w.combo
    tixComboBox $combo -dropdown 0 -editable 0 -history 0 -grab local \
        -selectmode immediate -label "Selected File:" -labelside top \
        -variable aGlobal(i_finalValue)
    [$combo subwidget entry] configure -background $guiDefaults(i_colorEntry) \
        -foreground black -disabledbackground $guiDefaults(i_colorEntry) \
        -disabledforeground black
    foreach name $names {
        $combo insert end $name
    }
    set height [llength $names]
    if {$height > 10} {
        set height 10
    }
    # The toolkit's scheme draws the list's selection in its background
    # colour; the selected name is shown in the entry colour, as the field.
    [$combo subwidget listbox] configure -height $height \
        -selectbackground $guiDefaults(i_colorEntry) -selectforeground black
    pack $combo -side top -anchor w -fill x

    # 4.5 and 4.6 The buttons.
    frame $w.buttons
    button $w.buttons.chooseme -text "Use Selected File" \
        -command [list DestroyWindowElaborately $w $panel]
    pack $w.buttons.chooseme -side left -padx 15 -pady 10
    if {$onlyUse != 1} {
        button $w.buttons.none -text "Do Not use any file" \
            -command [list UseNoFile $w $panel]
        pack $w.buttons.none -side left -padx 15 -pady 10
    }
    pack $w.buttons -side top -anchor w

    # The file now chosen stands selected in the list, and in view.
    set index [lsearch -exact $names $initial]
    if {$index >= 0} {
        $combo pick $index
    }

    # 6. The choice.
    tkwait window $w

    # 7. A changed choice is stored, and may rebuild the parameters.  A
    #    name with a control character is not: its path would be written
    #    into the settings file.
    if {$aGlobal(i_finalValue) ne $initial
            && [RefuseName $aGlobal(i_finalValue) "file you chose" "The\
                choice is not changed.  Rename the file so that its name\
                holds no such character, and choose it again." $oldWindow]} {
        return
    }
    if {$aGlobal(i_finalValue) ne $initial} {
        set guiDefaults($key) $directory/$aGlobal(i_finalValue)
        if {$reinitialize == 1} {
            InitializeAControl 0
            if {[winfo exists $panel]} {
                raise $panel
            }
        }
    }
    return
}

# UseNoFile --
#     "Do Not use any file" of the chooser.
proc UseNoFile {w panel} {
    global aGlobal
    set aGlobal(i_finalValue) " "
    DestroyWindowElaborately $w $panel
    return
}

# RelabelAdvancedEntry --
#     Gives the first entry of the control panel's "Advanced Settings"
#     menu whose label matches a pattern a new label.
# Arguments:
#     pattern  the pattern
#     label    the new label
# Results:
#     None.  Nothing happens while the control panel is not open.
proc RelabelAdvancedEntry {pattern label} {
    global frame
    set panel .offerControl
    if {[info exists frame(offerControl)]} {
        set panel $frame(offerControl)
    }
    set menu $panel.f7.mb.menu
    if {![winfo exists $menu]} {
        return
    }
    set last [$menu index end]
    if {$last eq "none"} {
        return
    }
    for {set i 0} {$i <= $last} {incr i} {
        if {[$menu type $i] in {separator tearoff}} {
            continue
        }
        if {[string match $pattern [$menu entrycget $i -label]]} {
            $menu entryconfigure $i -label $label
            return
        }
    }
    return
}

# ChangeControlDefault --
#     The chooser of the control-defaults file.
# Arguments:
#     None.
# Results:
#     None.
proc ChangeControlDefault {} {
    global aGlobal guiDefaults
    set color $guiDefaults(i_colorEntry)
    ChangeFileDefault i_controlDefaultsPath "     You have not yet saved any\
        Control Parameters from \nprevious Quengui sessions.\n     You will\
        have a chance to do this later in this session.\n     There is\
        nothing that you can do here now.\n     Click on \"OK\" to continue." \
        0 "Select Control-Defaults file" "     Below is a list of\
        \"Control-Defaults\" files, i.e., files with changes  \nto Control\
        Parameters that you may have saved from previous sessions.\n     One\
        of these files can provide the starting default values now and in\
        the future, so that you do not have to repeat your changes every\
        time.\n     The file that has been used so far is shown in $color just\
        below the words \"Selected File:\".\n     You can select another file\
        by clicking on its name." "     You can later check (and edit) the\
        Control Parameters resulting from your selection \nin the\
        \"View/Edit Control Parameters\" window in the \"Advanced Settings\"\
        menu.\n     The files can be viewed in their\
        directory:\n$aGlobal(i_controlDefaultsDirectory)" "     Click on \"Do\
        Not use any file\" below to use no Control-Defaults file at\
        all.\n\n     Click on \"Use Selected File\" below when you are\
        satisfied with the $color file.\n     (An empty $color field means\
        that no file will be used.)" 1 0

    set tail " "
    if {[info exists aGlobal(i_controlDefaultsExists)]
            && $aGlobal(i_controlDefaultsExists) == 1} {
        set tail [LastComponent $guiDefaults(i_controlDefaultsPath)]
    }
    RelabelAdvancedEntry *Control-Defaults* \
        "Change Control-Defaults file  ($tail)"
    return
}

# ChangePreprocessor --
#     The chooser of the preprocessor.
# Arguments:
#     None.
# Results:
#     None.
proc ChangePreprocessor {} {
    global guiDefaults
    set color $guiDefaults(i_colorEntry)
    set directory $guiDefaults(i_preprocessorDirectory)
    ChangeFileDefault i_preprocessorPath "There are no files in your\
        Preprocessor directory:\n$directory\n\nSo, you cannot select anything\
        here.\nYou must first put an executable Preprocessor program\
        there.\n(See the Quenfit Manual.)\nClick on \"OK\" to continue." 0 \
        "Select Preprocessor" "     Below is a list of \"Preprocessor\"\
        programs.\n     One of these programs can be selected to further\
        modify the Control Parameters just before Quenfit runs.  Some\
        possibilities (such as using the unsuppressed water reference for\
        absolute concentrations) are discussed in the Quenfit Manual.\n    \
        The Preprocessor that has been used so far is shown in $color just\
        below the words \"Selected File:\".\n     You can select another one\
        by clicking on its name." "     You can later check (and edit) the\
        Control Parameters resulting from your selection \nin the\
        \"View/Edit Control Parameters\" window in the \"Advanced Settings\"\
        menu.\n     The Preprocessor files are in the \
        directory:\n$directory" "     Click on \"Do Not use any file\" below\
        to use no Preprocessor at all.\n\n     Click on \"Use Selected File\"\
        below when you are satisfied with the $color file. \n     (No entry\
        in the $color field means that no Preprocessor will be used.)" 1 0

    set tail " "
    if {[info exists guiDefaults(i_preprocessorPath)]} {
        set tail [LastComponent $guiDefaults(i_preprocessorPath)]
    }
    RelabelAdvancedEntry *Preprocessor* "Change Preprocessor  ($tail)"
    return
}

# ChangeExecutionScript --
#     The chooser of the execution script.  An execution script is
#     required: an empty directory ends the program.
# Arguments:
#     None.
# Results:
#     None.
proc ChangeExecutionScript {} {
    global aGlobal guiDefaults
    set color $guiDefaults(i_colorEntry)
    set directory $aGlobal(i_executionScriptDirectory)
    ChangeFileDefault i_executionScriptPath "There are no files in your\
        Execution Script directory :\n$directory\n\nAt least the script\
        \"standard\" should be there; you must have deleted it.  \nYou can\
        instead put an Execution Script of your own into that\
        directory:\n$directory\n\nClick on \"OK\" to exit Quengui; then put an\
        Execution Script in its directory\nand rerun Quengui." 1 \
        "Select Execution Script file" "     Below is a list of possible\
        Execution Scripts, which will be executed to \nrun Quenfit.\n    \
        The selected Script that will be used is shown in $color, \njust\
        below \"Selected File:\".\n     You can select another Execution\
        Script for this (and future) sessions \nby clicking on its name\
        below." " " "     Click on \"Use Selected File\" below when you are\
        satisfied with the $color file." 0 1

    RelabelAdvancedEntry *Execution* "Change Execution Script \
        ([LastComponent $guiDefaults(i_executionScriptPath)])"
    return
}

# ---------------------------------------------------------------------------
# New control defaults
# ---------------------------------------------------------------------------

# OfferSavingNewControlDefaults --
#     Lists the changes the user made to the control parameters since the
#     initialisation and offers to keep the parameters as a new
#     control-defaults file.
# Arguments:
#     None.
# Results:
#     None.  Side effects: may write a control-defaults file and set
#     aGlobal(i_controlDefaultsPathNew), and for "Use Next Time"
#     guiDefaults(i_controlDefaultsPath) and
#     aGlobal(i_controlDefaultsFilename).
proc OfferSavingNewControlDefaults {} {
    global aGlobal guiDefaults aControl aControlInitial aControlCompact \
        aControlInitialCompact aControlDefaults

    # 1. Nothing is left of an earlier call.
    foreach key {i_controlDefaultsPathNew i_controlDefaultsFilename
            i_controlChanges} {
        unset -nocomplain aGlobal($key)
    }
    array unset aControlCompact
    array unset aControlInitialCompact
    array unset aControlDefaults

    # 2. Keys without white space, values trimmed.
    array set aControlCompact {}
    array set aControlInitialCompact {}
    foreach {arrayName compactName} {aControl aControlCompact
            aControlInitial aControlInitialCompact} {
        upvar #0 $arrayName source $compactName compact
        if {![array exists source]} {
            continue
        }
        foreach key [array names source] {
            set compact([NoWhitespace $key]) [string trim $source($key)]
        }
    }

    # 3. and 4. Changed and new parameters, then removed ones.
    set excluded $aGlobal(i_notForControlDefaults)
    set changes {}
    set removed {}
    array set aControlDefaults {}
    foreach key [lsort -dictionary [array names aControlCompact]] {
        if {[Index2Name $key] in $excluded} {
            continue
        }
        set value $aControlCompact($key)
        set aControlDefaults($key) $value
        if {![info exists aControlInitialCompact($key)]
                || $aControlInitialCompact($key) ne $value} {
            lappend changes " $key $value"
        }
    }
    foreach key [lsort -dictionary [array names aControlInitialCompact]] {
        if {[Index2Name $key] in $excluded
                || [info exists aControlCompact($key)]} {
            continue
        }
        lappend removed " Removed: $key $aControlInitialCompact($key)"
    }
    set lines [concat $changes $removed]

    # 5. Nothing changed.
    if {[llength $lines] == 0} {
        return
    }
    set aGlobal(i_controlChanges) [join $lines \n]

    # The first window: save or not.
    if {[SaveChangesQuery [llength $lines]] != 1} {
        return
    }

    # The second window, until a file is written or the user declines.
    while 1 {
        set answer [NewControlDefaultsQuery]
        if {$answer == 3} {
            return
        }
        if {[WriteNewControlDefaults $answer]} {
            return
        }
    }
}

# SaveChangesQuery --
#     The "Save Changes?" window.
# Arguments:
#     count  the number of changes
# Results:
#     1 for "Save Changes", 2 for "Do Not Save Changes" (also when the
#     window manager closes the window).
proc SaveChangesQuery {count} {
    global aGlobal frame

    # 1. The window.
    set w .newDefaults
    set frame(newDefaults) $w
    MakeTopLevel $w 5 "Save Changes?"
    wm minsize $w 881 385
    wm protocol $w WM_DELETE_WINDOW [list set aGlobal(i_ok) 2]

    # 2. and 3. The explanations.
    message $w.message -justify left -aspect 3000 -text "Below are listed\
        additional changes to Control Parameters that you have\
        made.\nLines starting with \"Removed:\" show deletions that you have\
        made."
    label $w.label -justify left -text "     Click \"Save Changes\" below to\
        save these changes to a new modified Control-Defaults file. \nIn\
        later sessions, you can then optionally select this (or another)\
        Control-Defaults file \nto automatically set the defaults to these\
        values, so that you do not have to enter them again.\n\n     Click\
        on \"Do Not Save Changes\" to continue this analysis using your\
        changes, but not saving them."
    pack $w.message $w.label -side top -anchor w

    # 4. The answers.
    frame $w.buttons
    button $w.buttons.save -text "Save Changes" \
        -command [list set aGlobal(i_ok) 1]
    button $w.buttons.doNotSave -text "Do Not Save Changes" \
        -command [list set aGlobal(i_ok) 2]
    button $w.buttons.quit -text "Abort Quengui"
    pack $w.buttons.save -side left -padx 30
    pack $w.buttons.doNotSave -side left -padx 40
    pack $w.buttons.quit -side right -padx 30
    pack $w.buttons -side top -fill x -pady 10

    # 5. The changes.
    set height [expr {$count + 1}]
    if {$height > 10} {
        set height 10
    }
    set text [ScrolledText $w.changes -width 120 -height $height -wrap word]
    $text insert end $aGlobal(i_controlChanges)
    $text configure -state disabled
    pack $w.changes -side top -fill both -expand 1

    # 6. The answer.
    set aGlobal(i_ok) 0
    vwait aGlobal(i_ok)
    set answer $aGlobal(i_ok)
    DestroyWindowElaborately $w
    return $answer
}

# NewControlDefaultsQuery --
#     The "New Control-Defaults Filename" window.
# Arguments:
#     None.
# Results:
#     1 for "Save", 2 for "Use Next Time", 3 for "Do Not Save" (also when
#     the window manager closes the window); the name is in
#     aGlobal(i_entry).
proc NewControlDefaultsQuery {} {
    global aGlobal guiDefaults frame
    set color $guiDefaults(i_colorEntry)

    # 1. The window.
    set w .newDefaults
    set frame(newDefaults) $w
    MakeTopLevel $w 5 "New Control-Defaults Filename"
    wm minsize $w 944 460
    wm protocol $w WM_DELETE_WINDOW [list set aGlobal(i_ok) 3]

    # 2. to 4. The explanations and the name.
    message $w.message -justify left -aspect 1000 -text "In the $color field\
        below, enter the new Control-Defaults filename where your changes are\
        to be saved.\n\nIn the window at the bottom, are filenames of any\
        Control-Defaults files that already exist.\nBe careful not to enter\
        one of these names in the $color field, unless you want to overwrite\
        the old file.\n\nTypical special Control-Defaults and their filenames\
        might be \"longTE\" or \"calibrate-with-NAA\". "
    pack $w.message -side top -anchor w
    frame $w.name
    label $w.name.label -text "New filename:"
    set aGlobal(i_entry) " "
    entry $w.name.entry -width 40 -background $color \
        -textvariable aGlobal(i_entry)
    pack $w.name.label $w.name.entry -side left
    pack $w.name -side top -anchor w
    label $w.instructions -justify left -text "     Click on \"Save\" below\
        to save your changes in the $color file.\nYou can then select these\
        Control-Defaults later by clicking on \"Advanced Settings\" in the\
        \"Control Parameters\" window.\n\nClick on \"Use Next Time\" below to\
        save your changes in the $color file, and to also automatically use\
        these as defaults in the future.\n\nClick on \"Do Not Save\" to\
        continue with this analysis using your changes, but not saving them."
    pack $w.instructions -side top -anchor w

    # 5. The answers.
    frame $w.buttons
    button $w.buttons.save -text Save -command [list set aGlobal(i_ok) 1]
    button $w.buttons.useNextTime -text "Use Next Time" \
        -command [list set aGlobal(i_ok) 2]
    button $w.buttons.doNotSave -text "Do Not Save" \
        -command [list set aGlobal(i_ok) 3]
    pack $w.buttons.save $w.buttons.useNextTime -side left -padx 30
    pack $w.buttons.doNotSave -side right -padx 30
    pack $w.buttons -side top -fill x -pady 10

    # 6. The files that exist.
    set directory $aGlobal(i_controlDefaultsDirectory)
    MakeDirectory $directory
    set names [lsort [glob -nocomplain -tails -directory $directory *]]
    set height [expr {[llength $names] + 1}]
    if {$height > 9} {
        set height 9
    }
    set text [ScrolledText $w.files -width 60 -height $height -wrap word]
    $text insert end [join $names \n]
    $text configure -state disabled
    pack $w.files -side top -fill both -expand 1

    # 7. The answer.
    set aGlobal(i_ok) 0
    vwait aGlobal(i_ok)
    set answer $aGlobal(i_ok)
    DestroyWindowElaborately $w
    return $answer
}

# WriteNewControlDefaults --
#     Writes the control-defaults array into the file named by
#     aGlobal(i_entry) in the control-defaults directory.  The file is
#     written beside its final name and renamed into place, so that a
#     failed write never destroys an existing file of that name.
# Arguments:
#     answer  1 for "Save", 2 for "Use Next Time"
# Results:
#     1 when the file was written, 0 after a message about the name.
proc WriteNewControlDefaults {answer} {
    global aGlobal guiDefaults
    set color $guiDefaults(i_colorEntry)

    # 9. A name is needed.
    set name [string trim $aGlobal(i_entry)]
    set aGlobal(i_entry) $name
    if {$name eq ""} {
        Message2Buttons "No filename entered" left "     Your entry in the\
            $color field is blank.\n\nClick on \"OK\" and then enter a valid\
            filename in the $color field, \nor you can click on \"OK\" and\
            then on \"Do Not Save\" to continue without saving." OK 1
        return 0
    }

    # 10. One name in the directory, not a path and not the directory.
    if {[string first / $name] >= 0} {
        CannotOpenControlDefaults "a filename cannot contain \"/\""
        return 0
    }
    if {$name in {. ..}} {
        CannotOpenControlDefaults "\"$name\" is a directory, not a filename"
        return 0
    }
    set char [ControlCharacter $name]
    if {$char ne ""} {
        set aGlobal(i_entry) [ShownName $name]
        CannotOpenControlDefaults "a filename cannot contain $char"
        return 0
    }

    # 11. What stands in the way of the final name shows now, before
    #     anything is written.
    set directory $aGlobal(i_controlDefaultsDirectory)
    set path $directory/$name
    # A pipe, a device or another file that is not a regular one is never
    # replaced (nor opened: a pipe would wait for a reader).
    if {![catch {file type [LinkTarget $path]} type] && $type ni {file directory}} {
        CannotOpenControlDefaults "\"$name\" is not a regular file"
        return 0
    }
    if {[file exists $path]} {
        # Opened without truncation: the old file stays as it is.
        if {[catch {close [open $path WRONLY]} message]} {
            CannotOpenControlDefaults $message
            return 0
        }
    }
    set newPath $directory/.$name.new[pid]
    if {[catch {open $newPath {WRONLY CREAT TRUNC} 0644} channel]} {
        CannotOpenControlDefaults $channel
        return 0
    }

    # 12. The file, then its final name.
    WriteArray aControlDefaults $channel
    # Buffered lines reach the disk only here, so a full disk shows now.
    if {[catch {close $channel} message]} {
        catch {file delete -- $newPath}
        ErrorExit $message
    }
    if {[catch {file rename -force -- $newPath $path} message]} {
        catch {file delete -- $newPath}
        ErrorExit $message
    }
    set aGlobal(i_controlDefaultsPathNew) $path

    # 13. "Use Next Time" makes it the chosen file.
    if {$answer == 2} {
        set guiDefaults(i_controlDefaultsPath) $path
        set aGlobal(i_controlDefaultsFilename) $name
    }
    return 1
}

# CannotOpenControlDefaults --
#     The "Cannot open file" message of the new control-defaults name.
# Arguments:
#     error  the reason
# Results:
#     None.
proc CannotOpenControlDefaults {error} {
    global aGlobal guiDefaults
    set color $guiDefaults(i_colorEntry)
    Message2Buttons "Cannot open file" left "     The following error\
        occurred while trying to open your entry in the $color\
        field\n$aGlobal(i_entry) : \n\n$error \n\n     Click on \"OK\" and\
        then enter a valid filename in the $color field, \nor you can click\
        on \"Do Not Save\" to continue without saving.\nThe $color entry must\
        be a simple (relative) filename, without any \nsubdirectories (i.e.,\
        without any \"/\")." OK 1
    return
}
