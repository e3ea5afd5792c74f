# flow.tcl --
#
#     Start-up, the per-analysis loop and the order of one analysis.  The
#     procedures come first; the top-level commands at the end of this file
#     run once, in order, after every procedure of the program has been
#     defined: they set the program's constants, lay out the per-user
#     directory ~/.quenfit, load the chosen profile's settings, fill the
#     option database, and enter the endless loop that runs one analysis
#     per pass.
#
#     Owns the global arrays aGlobal (the run-time state) and frame (window
#     paths by dialog name), and the globals rootWindow, auto_noexec and
#     guiDefaultsBuiltIn (the built-in GUI defaults as a key/value list).

# Analyze --
#     One analysis from start to finish: the data and the control
#     parameters, the review in the control panel until they are
#     consistent, the control file and the output script, the start of the
#     analysis in the background, and the offer of the next analysis.
# Arguments:
#     None.
# Results:
#     None.  Returns when the user asks for the next analysis or declines
#     to exit.
proc Analyze {} {
    global aGlobal aControl

    # 1. The data and the starting parameters.
    InitializeAControl 1

    # 2. The review, repeated until the parameters can be used; the test
    #    of conversions has none.
    if {$aGlobal(i_testConversionOnly) != 1} {
        while 1 {
            # 2.1 The control panel, until "Run Quenfit".  A selection
            #     typed beyond the data is brought back within it.
            OfferControl
            FixMultiVoxelDimensions

            # 2.2 A whole slice of voxels is asked about.
            if {![WholeSliceConfirmed]} {
                continue
            }

            # No typed text may break the lines of the files it goes into.
            if {![ParametersWritable]} {
                continue
            }

            # 2.3 to 2.6 The water reference and the basis set; without a
            #     water reference the panel comes back with the water
            #     switched off.
            if {![CompleteWaterAndBasis]} {
                continue
            }

            # 2.7 An execution script that can be run.
            if {![ExecutionScriptExecutable]} {
                continue
            }

            # 2.8 Done.
            break
        }
    }

    # 3. Essential values still missing are asked for.
    EssentialCps .

    # 4. and 5. Where the results go, and the last parameters.
    OutputScript
    LastOfAControl

    # 6. to 8. The control file.
    WriteControlFile

    # 9. Changed parameters may become the new defaults.
    if {$aGlobal(i_testConversionOnly) != 1} {
        OfferSavingNewControlDefaults
    }

    # 10. and 11. The analysis runs; the next one is offered.
    RunExecutionScript
    OfferNextAnalysis
    return
}

# CompleteWaterAndBasis --
#     Completes the reviewed parameters: eddy-current correction off unless
#     asked for, the water reference converted (when it is used and not yet
#     converted) and checked against the data, the parameters that follow
#     from the settings, and a readable basis set that fits the data (or
#     one the user accepts).
# Arguments:
#     None.
# Results:
#     1; 0 when the user chose no water reference (water scaling and
#     eddy-current correction are then switched off, and the control panel
#     is to be shown again).  Side effects: aControl; may ask for the
#     water reference or the basis set.
proc CompleteWaterAndBasis {} {
    global aGlobal aControl

    # 1. The water reference, when it is used.
    if {![info exists aControl(doecc=)]} {
        set aControl(doecc=) F
    }
    if {$aControl(doecc=) eq "T"
            || ([info exists aControl(dows=)] && $aControl(dows=) eq "T")} {
        if {![file exists $aGlobal(i_pathRAWh2o)]} {
            if {![ScanConv h2o 1]} {
                WaterReferenceCancelled
                return 0
            }
            set aControl(filh2o=) $aGlobal(i_pathRAWh2o)
        }
        H2oConsistentWithMet
    }

    # 2. The completed parameters and a readable basis set.
    Globals2AControl
    set basis [string trim $aControl(filbas=) " '"]
    # A path that is not absolute is no basis file: relative to what, and
    # "~" would name a home directory.
    if {[string index $basis 0] ne "/" || ![file isfile $basis]
            || ![file readable $basis]} {
        SelectBasis
    }
    # A basis set of another field, echo time or sequence than the data is
    # questioned.
    ConfirmBasisFits
    return 1
}

# WriteControlFile --
#     Writes the control file from the final parameters: character values
#     quoted, the title's inner apostrophes doubled, the namelist body in
#     decreasing order.  The doubling is not idempotent: run once per
#     control file, on parameters that were not written before.
# Arguments:
#     None.
# Results:
#     None.  Side effects: aControl is quoted; the file of
#     aGlobal(i_pathControl) is written.
proc WriteControlFile {} {
    ReplaceQuotesAControl
    PairInnerQuotesAControl
    Array2NamelistBody decreasing
    OutputControlFile
    return
}

# WaterReferenceCancelled --
#     The user cancelled the choice of the water reference that eddy-current
#     correction or water scaling needs: both are switched off, and the
#     user is told so.
# Arguments:
#     None.
# Results:
#     None.  aControl(doecc=) and aControl(dows=) are F, filh2o= is gone.
proc WaterReferenceCancelled {} {
    global aControl
    set aControl(doecc=) F
    set aControl(dows=) F
    unset -nocomplain aControl(filh2o=)
    Message2Buttons "No Water Reference" left "No water reference was\
        chosen, so water scaling and eddy-current correction\nare now\
        switched off.\n\n     To use them, switch them on again in the\
        control panel\nand choose the water reference when asked." OK 1
    return
}

# WholeSliceConfirmed --
#     Asks whether all voxels of a slice are really to be analysed, when
#     the selection of multi-voxel data covers the whole slice.
# Arguments:
#     None.
# Results:
#     1 to go on, 0 when the user answered No.
proc WholeSliceConfirmed {} {
    global aControl
    if {![IsTrueCsi]} {
        return 1
    }
    foreach key {irowst= irowen= icolst= icolen= ndrows= ndcols=} {
        if {![info exists aControl($key)]
                || ![string is double -strict $aControl($key)]} {
            return 1
        }
    }
    if {$aControl(irowst=) != 1 || $aControl(irowen=) != $aControl(ndrows=)
            || $aControl(icolst=) != 1
            || $aControl(icolen=) != $aControl(ndcols=)} {
        return 1
    }
    set slice ""
    if {[info exists aControl(islice=)]} {
        set slice $aControl(islice=)
    }
    set answer [tk_messageBox -icon warning -type yesno -default no \
        -parent . -message "Do you really want to analyze\n ALL voxels in\
        Slice $slice?"]
    return [expr {$answer eq "yes"}]
}

# ExecutionScriptExecutable --
#     Makes the execution script executable when it is not.
# Arguments:
#     None.
# Results:
#     1 when it is executable; 0 after the "Bad Execution Script" message,
#     when chmod failed.
proc ExecutionScriptExecutable {} {
    global guiDefaults
    set script $guiDefaults(i_executionScriptPath)
    # An absolute path is never read as a redirection or an option.
    set path [AnchoredPath $script]
    if {[file executable $path]} {
        return 1
    }
    # chmod reports a missing or foreign file on its standard error.
    set result [RunProgram chmod [list 755 $path]]
    if {![dict get $result failed]} {
        return 1
    }
    set message [dict get $result errorText]
    Message2Buttons "Bad Execution Script" left "Your execution script\
        :\n\n$script \n\ncannot be made executable, because of the\
        following error message :\n\n\n$message\n\n\n     Click on\
        \"Retry\" below to use \"Change Execution Script\" in the\
        \n\"Advanced Settings\" menu to select another Execution Script." \
        Retry 2 . ExitSave
    return 0
}

# OfferNextAnalysis --
#     Tells that the analysis has started and offers the next one.
# Arguments:
#     None.
# Results:
#     None.  Returns for "Next Analysis", or when the user stays after
#     "Exit Quengui".
proc OfferNextAnalysis {} {
    global aGlobal
    if {$aGlobal(i_testConversionOnly) == 1} {
        set exitScript ExitSave
        set text "     Quenfit execution has started.\n     The output that\
            is displayed (or printed) holds a plot of the absolute value of\
            the spectrum (without any corrections for referencing shifts).\
            From it you can see whether your data are being prepared\
            correctly.\n     Peaks in absolute-value spectra are much\
            broader, so the spectrum usually climbs towards the broad\
            residual water peak.  Unsuppressed water reference spectra show\
            hardly anything but the huge water peak.\n     The heading at\
            the top of the plot (with the ID, the time and NS, the number of\
            scans) helps you to identify the spectrum.\n\n     Click on\
            \"Next Analysis\" below to test preparation of another data\
            file."
    } else {
        set exitScript ExitQuery
        set text "Quenfit execution has started.\n\nClick on \"Next\
            Analysis\" to prepare another analysis with Quengui."
    }
    Message2Buttons "Quenfit started" left $text "Next Analysis" 2 . \
        $exitScript 0 "Exit Quengui"
    return
}

# HomeDirectory --
#     The user's home directory from HOME.
# Arguments:
#     None.
# Results:
#     The path.  A HOME that is missing, empty or not an absolute path is
#     an error that ends the start-up: the per-user directory would
#     otherwise be laid out wherever the program happens to be started.  So
#     is a HOME with a control character: every path of the program begins
#     with it, and those paths are written into files of lines.
proc HomeDirectory {} {
    global env
    if {![info exists env(HOME)]} {
        set problem "it is not set"
    } elseif {[string index $env(HOME) 0] ne "/"} {
        set problem "it is \"$env(HOME)\""
    } elseif {[ControlCharacter $env(HOME)] ne ""} {
        error "HOME, the user's home directory, may hold no control\
            character: \"[ShownName $env(HOME)]\" holds\
            [ControlCharacter $env(HOME)]"
    } else {
        return $env(HOME)
    }
    error "HOME must be set to an absolute path, the user's home\
        directory, for example /home/ann; $problem"
}

# InitializePerUserPaths --
#     Sets the paths of the places in the per-user directory, and creates
#     the directories of the execution scripts and of the profiles.
# Arguments:
#     None.  aGlobal(i_writeAccessDirectory) is the per-user directory.
# Results:
#     None.  Side effects: the aGlobal keys of the paths.
proc InitializePerUserPaths {} {
    global aGlobal

    # 1. The execution scripts.
    set aGlobal(i_tempPath) [file join $aGlobal(i_writeAccessDirectory) temp]
    set aGlobal(i_executionScriptDirectory) \
        [file join $aGlobal(i_writeAccessDirectory) execution-scripts]
    MakeDirectory $aGlobal(i_executionScriptDirectory)

    # 2. The other places.
    set aGlobal(i_saveDirectoryDefault) \
        [file join $aGlobal(i_writeAccessDirectory) saved]
    set aGlobal(i_testDirectory) \
        [file join $aGlobal(i_writeAccessDirectory) test]
    set aGlobal(i_testOutputDirectory) \
        [file join $aGlobal(i_testDirectory) output]
    set aGlobal(i_testDumpPath) \
        [file join $aGlobal(i_testOutputDirectory) test.dump]
    set aGlobal(i_testPsPath) \
        [file join $aGlobal(i_testOutputDirectory) test.ps]
    set aGlobal(i_testDoneDirectory) \
        [file join $aGlobal(i_testOutputDirectory) done]
    set aGlobal(i_profilesDirectory) \
        [file join $aGlobal(i_writeAccessDirectory) profiles]
    MakeDirectory $aGlobal(i_profilesDirectory)
    return
}

# NextNiceLevel --
#     The nice level of the next analysis: the current one raised by the
#     configured increment, at most 19.
# Arguments:
#     nice       the current level
#     increment  guiDefaults(i_niceIncrement)
# Results:
#     The new level.
proc NextNiceLevel {nice increment} {
    set nice [expr {$nice + $increment}]
    if {$nice > 19} {
        set nice 19
    }
    return $nice
}

# ---------------------------------------------------------------------------
# Outside programs in the foreground
#
#     Converters, preprocessors, the preview's plotter and corrector, the print and
#     display commands and the system commands all run through RunProgram,
#     which holds the rules once: how a command line is split into words,
#     which words exec may read as redirections, and when a child has
#     failed.  What a failure means (a message, an abort, nothing at all)
#     is for each caller to decide.
# ---------------------------------------------------------------------------

# CommandLineWords --
#     The words of a print or display command line: the text split at
#     white space (blanks, tabs, line ends), as a shell splits it in the
#     output script.
# Arguments:
#     command  the command text of the settings
# Results:
#     The words; an empty list for a text of only white space.
proc CommandLineWords {command} {
    return [regexp -all -inline {\S+} $command]
}

# ExecRedirection --
#     Whether exec would take a word for a redirection, a pipe or the
#     request to run in the background rather than pass it on.
# Arguments:
#     word  the word
# Results:
#     1 when it would, else 0.
proc ExecRedirection {word} {
    return [regexp {^(<|>|\||2>|@|&)} $word]
}

# RunProgram --
#     Runs an outside program in the foreground and waits for it; the
#     front end handles no events meanwhile.  The child has failed when it
#     could not be started, ended with a non-zero status or wrote anything
#     on its standard error; its standard output is its result.  Every
#     argument reaches the program as it is: a word that exec would read
#     as a redirection is refused, and nothing runs (callers make paths
#     absolute first).  Only the words of a command line (-commandLine)
#     may redirect, which is what the user's command line is for.
# Arguments:
#     program    the program: a path, or a name looked up along PATH; with
#                -commandLine 1, a command line whose words
#                (CommandLineWords) are the program and its first
#                arguments
#     arguments  its (further) arguments, a list
#     args       options: -input PATH reads standard input from the file
#                PATH; -discardOutput 1 throws standard output away (and
#                leaves it out of errorText); -commandLine 1 as above
# Results:
#     A dictionary: failed (1 when it failed), output (its standard output
#     without one trailing newline), errorText (when failed: what it
#     wrote, standard output then standard error, else the status text
#     "child process exited abnormally", or why the program could not be
#     started or was refused).
proc RunProgram {program arguments args} {
    set switches [dict merge {-input "" -discardOutput 0 -commandLine 0} $args]

    # 1. The words.  Only a command line's own words may redirect.
    if {[dict get $switches -commandLine]} {
        set words [CommandLineWords $program]
        set guarded $arguments
    } else {
        set words {}
        set guarded [linsert $arguments 0 $program]
    }
    set input [dict get $switches -input]
    set checked $guarded
    if {$input ne ""} {
        lappend checked $input
    }
    foreach word $checked {
        if {[ExecRedirection $word]} {
            return [dict create failed 1 output "" errorText "\"$word\" was\
                not passed to a program: it would be read as a redirection"]
        }
    }
    lappend words {*}$guarded

    # 2. The run, with standard output and standard error in files of
    #    their own, so that both are there whatever the outcome.  These
    #    redirections come first, so that those of a command line win.
    set redirections {}
    if {$input ne ""} {
        lappend redirections <$input
    }
    set channels {}
    if {[dict get $switches -discardOutput]} {
        lappend redirections >/dev/null
    } else {
        set outChannel [file tempfile]
        lappend channels $outChannel
        lappend redirections >@ $outChannel
    }
    set errChannel [file tempfile]
    lappend channels $errChannel
    lappend redirections 2>@ $errChannel
    # A program that cannot be started or that fails is an outcome to
    # report, not an error of this procedure.
    set code [catch {exec -- {*}$redirections {*}$words} message options]
    set texts {}
    if {[dict get $switches -discardOutput]} {
        lappend texts ""
    }
    foreach channel $channels {
        seek $channel 0
        lappend texts [read $channel]
        close $channel
    }

    # 3. The outcome.  Anything on standard error is a failure, a lone
    #    line end too.
    set failed [expr {$code != 0 || [lindex $texts 1] ne ""}]
    set texts [lmap text $texts {
        if {[string index $text end] eq "\n"} {
            set text [string range $text 0 end-1]
        }
        set text
    }]
    lassign $texts output errors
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
        if {$errorText eq ""} {
            set errorText "(an empty line on standard error)"
        }
    }
    return [dict create failed $failed output $output errorText $errorText]
}

# ---------------------------------------------------------------------------
# Start-up, in order.
# ---------------------------------------------------------------------------

# 1. Constants.  While auto_noexec exists, an unknown command name is never
#    run as an outside program.
set auto_noexec anything
set rootWindow .
set aGlobal(i_linux) 1
# Floating point, so that the self-check's progress is a fraction.
set aGlobal(i_testDumpBytes) 120000.0
set frame(1) .frame1
set aGlobal(i_testConversionOnly) 0
set aGlobal(i_windowWait) 50
# A self-check that failed runs again at the next start, not at every pass.
set aGlobal(i_selfCheckFailed) 0

# 2. Tables: the settings frozen when i_preserveConfiguration is 1.
InitializeNamelistNames
set aGlobal(i_preserveConfigurationNames) [list basisDirectory basisPath \
    controlDefaultsPath displayCommand executionScriptPath fidType \
    nSaveDirectorySegments preprocessorDirectory preprocessorPath \
    printCommand printCommandPlot saveControl saveCoord saveCoraw saveh2o \
    savemet savePrint savePs saveTable]

# 3. The root window: its title, its place, and what closing it means.
set aGlobal(i_defaultRootWindowTitle) Quengui
wm title . $aGlobal(i_defaultRootWindowTitle)
set aGlobal(i_xRootOffset) 60
set aGlobal(i_yRootOffset) 80
# The position counts as the user's choice, so that a window manager
# honours it as it does for every dialog.
wm positionfrom . user
wm geometry . +$aGlobal(i_xRootOffset)+$aGlobal(i_yRootOffset)
# Closing the root window would end every dialog at once; it asks first.
wm protocol . WM_DELETE_WINDOW ExitQuery

# 4. The starting directory, to which every listing changes back.
set aGlobal(i_pwd) [pwd]

# 5. and 6. The per-user directory and the places in it.
set aGlobal(i_writeAccessDirectory) [file join [HomeDirectory] .quenfit]
InitializePerUserPaths

# 7. to 11. The settings: built-in defaults, then the chosen profile's.
#    A value of the profile that cannot be used gives way to the built-in
#    one.  From here on, leaving the program saves the settings.
InitializeGuiDefaults
set guiDefaultsBuiltIn [array get guiDefaults]
OfferProfile
ReadArray guiDefaults $aGlobal(i_guiDefaultsId) 1 0
RepairGuiDefaults $guiDefaultsBuiltIn
set aGlobal(i_guiDefaultsLoaded) 1
CorrectVersion5To6DirectoryChange
if {$guiDefaults(i_preserveConfiguration) == 1} {
    PreserveArray guiDefaults guiDefaultsPreserve
}

# 12. Default buttons and danger buttons look and act alike everywhere.
option add *chooseme.default active
option add *chooseme.activeBackground $guiDefaults(i_colorActiveFollowMe)
option add *chooseme.background $guiDefaults(i_colorFollowMe)
option add *quit.text "Exit Quengui"
option add *quit.activeBackground $guiDefaults(i_colorDanger)
option add *quit.command ExitQuery
option add *font "-size $guiDefaults(i_fontPoints)"

# 13. The nice level rises before every analysis.
set aGlobal(i_nice) 0

# 14. The per-analysis loop: one pass per analysis, left only through the
#     program's exit paths.
while 1 {
    # 1. to 3. Last pass's channels and old work directories go; this
    #    pass gets a work directory of its own.
    CloseTemporaryChannels
    DeleteTemporaryDirectories
    InitializeTemporaries

    # An earlier analysis whose results could not be saved says so now.
    ShowUnsavedNotices

    # 4. to 6. A new or updated installation is checked first (once in a
    #    session: a failed check waits for the next start).
    set guiDefaults(i_installing) [file isdirectory \
        [file join $aGlobal(i_writeAccessDirectory) installing]]
    set aGlobal(i_updating) 0
    if {$guiDefaults(i_installing) == 1 && $aGlobal(i_selfCheckFailed) == 0} {
        if {[info exists guiDefaults(i_selfCheckDone)]} {
            if {$guiDefaults(i_selfCheckDone) == 1} {
                set aGlobal(i_updating) 1
            }
            unset guiDefaults(i_selfCheckDone)
        }
        SelfCheck
    }

    # 7. and 8. The analysis, a little nicer than the last one.
    set aGlobal(i_nice) \
        [NextNiceLevel $aGlobal(i_nice) $guiDefaults(i_niceIncrement)]
    Analyze
}
