# flow.tcl --
#
#     Start-up and the per-analysis loop.  The procedures come first; the
#     top-level commands at the end of this file run once, in order, after
#     every procedure of the program has been defined: they set the
#     program's constants, lay out the per-user directory ~/.quenfit, load
#     the chosen profile's settings, fill the option database, and enter the
#     endless loop that runs one analysis per pass.
#
#     Owns the global arrays aGlobal (the run-time state) and frame (window
#     paths by dialog name), and the globals rootWindow, auto_noexec and
#     guiDefaultsBuiltIn (the built-in GUI defaults as a key/value list).

# Analyze --
#     One analysis, as far as it is built: the data type when none usable
#     is remembered, the data file chosen and converted, the preprocessor,
#     the control parameters with the offered save directory and the basis
#     set that fits the data, the review in the control panel (repeated
#     while the user declines to analyse a whole multi-voxel slice), the
#     water reference when eddy-current correction or water scaling asks
#     for it, the essential values the data do not give, and the control
#     file in the work directory.  The pass then says what was done, that
#     the start of the analysis is not built yet, and offers the next pass
#     or the exit dialog.
# Arguments:
#     None.
# Results:
#     None.  Returns when the user asks for the next pass or declines to
#     exit.
proc Analyze {} {
    global aGlobal guiDefaults aControl

    # 1. The data and their control parameters.
    InitializeAControl 1

    # 2. The review, unless conversions are only being tested.
    if {$aGlobal(i_testConversionOnly) != 1} {
        while 1 {
            # 2.1 The control panel.
            OfferControl

            # 2.2 A whole multi-voxel slice is analysed only when meant.
            if {[IsTrueCsi] && $aControl(irowst=) == 1
                    && $aControl(irowen=) == $aControl(ndrows=)
                    && $aControl(icolst=) == 1
                    && $aControl(icolen=) == $aControl(ndcols=)} {
                set answer [tk_messageBox -icon warning -type yesno \
                    -default no -parent . -message "Do you really want to\
                    analyze\n ALL voxels in Slice $aControl(islice=)?"]
                if {$answer eq "no"} {
                    continue
                }
            }

            # 2.3 and 2.4 The water reference, converted when needed and
            #     checked against the data.
            if {![info exists aControl(doecc=)]} {
                set aControl(doecc=) F
            }
            if {$aControl(doecc=) eq "T" || $aControl(dows=) eq "T"} {
                if {![file exists $aGlobal(i_pathRAWh2o)]} {
                    ScanConv h2o
                    set aControl(filh2o=) $aGlobal(i_pathRAWh2o)
                }
                H2oConsistentWithMet
            }
            break
        }
    }
    if {[info exists aControl(filbas=)]
            && [string trim $aControl(filbas=) " '"] ne ""} {
        set basis "The basis set chosen for these data is\n   \
            $aControl(filbas=)"
    } else {
        set basis "No basis set in your basis-set directory\n   \
            $guiDefaults(i_basisDirectory)\nmatches the sequence and echo\
            time of these data."
    }

    # 3. Values that the data did not give are asked for.
    EssentialCps .

    # 4. The control file.
    Globals2AControl
    ReplaceQuotesAControl
    PairInnerQuotesAControl
    Array2NamelistBody decreasing
    OutputControlFile

    # 5. What was done, and what is not built yet.
    Message2Buttons "Control File Written" left "     Your\
        $guiDefaults(i_fidType) file\n    $aGlobal(i_pathBinmet)\nhas been\
        converted, and the control file of this analysis has been\
        written:\n    $aGlobal(i_pathControl)\n\n     $basis\n\n     The\
        results would be saved in the Save Directory\n   \
        $aGlobal(i_saveDirectory)\n\n     The start of the analysis (the\
        run of Quenfit)\nis not built yet in this version.\n\nClick on\
        \"Next Analysis\" to convert another file, or on \"Exit Quengui\"\
        to leave." "Next Analysis" 2 . ExitQuery 0 "Exit Quengui"
    return
}

# HomeDirectory --
#     The user's home directory from HOME.
# Arguments:
#     None.
# Results:
#     The path.  A HOME that is missing, empty or not an absolute path is
#     an error that ends the start-up: the per-user directory would
#     otherwise be laid out wherever the program happens to be started.
proc HomeDirectory {} {
    global env
    if {![info exists env(HOME)]} {
        set problem "it is not set"
    } elseif {[string index $env(HOME) 0] ne "/"} {
        set problem "it is \"$env(HOME)\""
    } else {
        return $env(HOME)
    }
    error "HOME must be set to an absolute path, the user's home\
        directory, for example /home/ann; $problem"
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

# 5. The per-user directory and its execution scripts.
set aGlobal(i_writeAccessDirectory) [file join [HomeDirectory] .quenfit]
set aGlobal(i_tempPath) [file join $aGlobal(i_writeAccessDirectory) temp]
set aGlobal(i_executionScriptDirectory) \
    [file join $aGlobal(i_writeAccessDirectory) execution-scripts]
MakeDirectory $aGlobal(i_executionScriptDirectory)

# 6. The other places in the per-user directory.
set aGlobal(i_saveDirectoryDefault) \
    [file join $aGlobal(i_writeAccessDirectory) saved]
set aGlobal(i_testDirectory) [file join $aGlobal(i_writeAccessDirectory) test]
set aGlobal(i_testOutputDirectory) [file join $aGlobal(i_testDirectory) output]
set aGlobal(i_testDumpPath) [file join $aGlobal(i_testOutputDirectory) test.dump]
set aGlobal(i_testPsPath) [file join $aGlobal(i_testOutputDirectory) test.ps]
set aGlobal(i_testDoneDirectory) [file join $aGlobal(i_testOutputDirectory) done]
set aGlobal(i_profilesDirectory) \
    [file join $aGlobal(i_writeAccessDirectory) profiles]
MakeDirectory $aGlobal(i_profilesDirectory)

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

    # 4. to 6. A new or updated installation is checked first.
    set guiDefaults(i_installing) [file isdirectory \
        [file join $aGlobal(i_writeAccessDirectory) installing]]
    set aGlobal(i_updating) 0
    if {$guiDefaults(i_installing) == 1} {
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
