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
    set path [AssembleSaveDirectory]
    if {$aGlobal(i_failed) || [string index $path 0] ne "/"} {
        set path $aGlobal(i_saveDirectoryDefault)
    }
    set aGlobal(i_saveDirectory) $path

    # 3. The probe: a directory that cannot be created is not offered.
    #    The directory itself goes again when empty; its parents stay.
    if {[catch {file mkdir $path}]} {
        set aGlobal(i_saveDirectory) $aGlobal(i_saveDirectoryDefault)
    } else {
        RemoveIfEmptyDirectory $path
    }
    return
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

# RunProgram --
#     Runs a program in the foreground with an argument list and collects
#     what it writes.  A program path that is not absolute is taken as a
#     file of the current directory, so that no word can act as a
#     redirection of exec.
# Arguments:
#     program    path of the program
#     arguments  its arguments: absolute paths
# Results:
#     A dictionary: failed (1 when it could not be started, ended with a
#     non-zero status or wrote on its standard error), output (its standard
#     output without one trailing newline), errorText (when failed: what it
#     wrote, standard output then standard error, or the system's report
#     when it could not be started).
proc RunProgram {program arguments} {
    if {[string index $program 0] ne "/"} {
        set program ./$program
    }
    set outChannel [file tempfile]
    set errChannel [file tempfile]
    # A program that cannot be started or that fails is an outcome to
    # report, not an error of this procedure.
    set code [catch {exec -- $program {*}$arguments >@ $outChannel \
        2>@ $errChannel} message options]
    set texts {}
    foreach channel [list $outChannel $errChannel] {
        seek $channel 0
        set text [read $channel]
        close $channel
        if {[string index $text end] eq "\n"} {
            set text [string range $text 0 end-1]
        }
        lappend texts $text
    }
    lassign $texts output errors

    set failed [expr {$code != 0 || $errors ne ""}]
    set errorText ""
    if {$code != 0 && [lindex [dict get $options -errorcode] 0] eq "POSIX"} {
        # Not started at all.
        set errorText $message
    } elseif {$failed} {
        set parts {}
        foreach text [list $output $errors] {
            if {$text ne ""} {
                lappend parts $text
            }
        }
        if {$code != 0 && $errors eq ""} {
            lappend parts $message
        }
        set errorText [join $parts \n]
    }
    return [dict create failed $failed output $output errorText $errorText]
}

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

        # 2. The run.
        set result [RunProgram $path $arguments]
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
