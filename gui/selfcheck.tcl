# selfcheck.tcl --
#
#     The installation self-check, run by the per-analysis loop while the
#     installing marker ~/.quenfit/installing exists.  It makes sure that
#     the programs and the test data of the installation are there, starts
#     the outside program bin/selfcheck in the background (it analyses the
#     test data and writes a PostScript report), lets a new user choose the
#     command that displays PostScript files, shows a progress meter until
#     the program has finished, then displays the report and announces the
#     program's verdict: a passed check is recorded and the installing
#     marker removed; a failed one says so and keeps the marker.
#
#     Owns the aGlobal keys i_idTestDump, i_idTestPs, i_meter,
#     i_selectPrinter, i_selectPrinterRepeat, i_selfCheckFailed and
#     i_testFileMissing, the
#     global entryString (the command entry field of the display-command
#     windows), and the frame elements meterSelfCheck,
#     selectPrinterSelfCheck, selectPrinterSelfCheckRepeat and
#     printSelfCheck.

# SelfCheckRequiredFiles --
#     The files that a complete installation holds for the self-check, in
#     three groups: programs, control files, test data.
# Arguments:
#     None.
# Results:
#     A list of three lists of paths relative to the per-user directory.
proc SelfCheckRequiredFiles {} {
    set raw {}
    foreach name {Ala_3 Asp_3 Cr_3 GABA_3 Glc_3 Gln_3 Glu_3 GPC_3 PCh_3
            Ins_3 Lac_3 NAA_3 NAAG_3 Acetate_3 Tau_3 test} {
        lappend raw test/raw/$name.RAW
    }
    return [list \
        [list bin/quenfit bin/forgeset bin/selfcheck] \
        [list test/control/test.control test/control/forgeset.in] \
        $raw]
}

# SelfCheck --
#     Tests a new or updated installation: the files it needs, then the run
#     of bin/selfcheck with its progress meter and its report.
# Arguments:
#     None.
# Results:
#     None.  Returns when the result window has been closed; never returns
#     when the installation is incomplete.
proc SelfCheck {} {
    global aGlobal
    set top $aGlobal(i_writeAccessDirectory)

    # 1. Every group is tested up to its first missing file; the last of
    #    those is named.
    set missing ""
    foreach group [SelfCheckRequiredFiles] {
        foreach name $group {
            if {![file exists $top/$name]} {
                set missing $top/$name
                break
            }
        }
    }
    if {$missing ne ""} {
        puts stderr $missing
        TestFileMissing
    }

    # 2. and 3. No done marker of an earlier run, and a place for the
    #    outputs.
    DeleteDirectory $aGlobal(i_testDoneDirectory)
    MakeDirectory $aGlobal(i_testOutputDirectory)

    # 4. Both outputs exist, empty, before the program starts.
    set aGlobal(i_idTestDump) [OpenReadWriteTruncate $aGlobal(i_testDumpPath)]
    set aGlobal(i_idTestPs) [OpenReadWriteTruncate $aGlobal(i_testPsPath)]

    # 5. The program in the background.  It was there a moment ago; one
    #    that cannot be started (no execute permission, a broken
    #    interpreter line) is as incomplete an installation as a missing
    #    one.  The path is absolute, so exec never takes it for a
    #    redirection.
    if {[catch {exec $top/bin/selfcheck &} message]} {
        puts stderr "$top/bin/selfcheck: $message"
        TestFileMissing
    }

    # 6. A new user chooses the display command while the check runs.
    if {$aGlobal(i_updating) == 0} {
        SelectPrinterSelfCheck
    }

    # 7. The report at once when the check has finished meanwhile.
    if {[file exists $aGlobal(i_testDoneDirectory)]} {
        PrintSelfCheck
    } else {
        MeterSelfCheck
    }
    return
}

# TestFileMissing --
#     Tells the user, in the root window, that the installation is
#     incomplete and how to repair it, and offers only the way out.
# Arguments:
#     None.
# Results:
#     Does not return; its "Exit" button ends the program.
proc TestFileMissing {} {
    global aGlobal frame

    # 1. The root window is borrowed.  It may not be viewable yet, so the
    #    grab may fail; the notice is the only window anyway.
    focus .
    raise .
    catch {grab .}
    raise .

    # 2. The notice and its one button.
    set w $frame(1)
    frame $w -borderwidth 10
    message $w.message -aspect 1000 -borderwidth 10 -text "File(s) for\
        the Test Run could not be found.\n\nThe installation of\
        Quenfit/Quengui on this account is incomplete;\nthe missing file is\
        named on the terminal from which Quengui was started.\n\nPlease\
        repeat the installation, without interruption:\nleave Quengui with\
        the \"Exit\" button below, go to the Quengui source tree\n(the\
        directory that holds its Makefile) and run\n\n     make\
        install\n\nthere.  This lays out $aGlobal(i_writeAccessDirectory)\
        again;\nyour profiles, settings, control defaults and saved results\
        are kept.\nThen start Quengui again (\"make run\" does both)."
    button $w.chooseme -text Exit -command ExitDelete
    pack $w -side top
    pack $w.message -side top
    pack $w.chooseme -side top

    # 3. Nothing sets this variable: the program goes no further.
    set aGlobal(i_testFileMissing) 0
    vwait aGlobal(i_testFileMissing)
    ExitDelete
}

# MeterSelfCheck --
#     Shows the progress of the running self-check until it has finished
#     and its report has been handed on to PrintSelfCheck.
# Arguments:
#     None.
# Results:
#     None.
proc MeterSelfCheck {} {
    global aGlobal frame

    # 1. The window.  Closing it through the window manager would leave the
    #    wait below without its meter; the button is the way out.
    catch {grab release .}
    set w .meterSelfCheck
    set frame(meterSelfCheck) $w
    MakeTopLevel $w 10 "Approximate progress"
    wm minsize $w 236 90
    IgnoreCloseRequest $w
    catch {lower . $w}

    # 2. The label, the meter and the way out (ExitQuery, from the option
    #    database).
    label $w.label -text "Approximate progress of Test Runs (in coarse steps)"
    tixMeter $w.meter -value 0 -text "0%"
    button $w.quit -text "Abort Quengui"
    pack $w.label -side top -anchor center -padx 10 -pady 10
    pack $w.meter -side top -anchor center -padx 10 -pady 10
    pack $w.quit -side right -padx 10 -pady 10

    # 3. The polls run from the event loop until the check has finished;
    #    the first may find it finished already.
    set aGlobal(i_meter) 0
    MeterBackgroundJob $w.meter
    while {$aGlobal(i_meter) == 0} {
        vwait aGlobal(i_meter)
    }
    return
}

# MeterBackgroundJob --
#     One poll of the self-check's progress: the size of its running output
#     against the size it has when complete.
# Arguments:
#     meter  the progress meter
# Results:
#     None.  Schedules the next poll in 100 ms, or, when the check has
#     finished, closes the meter window and shows the report.
proc MeterBackgroundJob {meter} {
    global aGlobal

    # 1. The running output's size.
    if {[catch {file size $aGlobal(i_testDumpPath)} size]} {
        ErrorExit $size
    }

    # 2. and 3. The fraction done, never shown below 5%.
    set fraction [expr {$size / $aGlobal(i_testDumpBytes)}]
    if {$fraction > 1.0} {
        set fraction 1.0
    }
    if {$fraction < 0.05} {
        set fraction 0.05
    }
    $meter configure -value $fraction \
        -text [format %d%% [expr {round($fraction * 100)}]]

    # 4. Finished, or the next poll.
    if {[file exists $aGlobal(i_testDoneDirectory)]} {
        set aGlobal(i_meter) 1
        DestroyWindowElaborately [winfo toplevel $meter] .
        PrintSelfCheck
    } else {
        after 100 [list MeterBackgroundJob $meter]
    }
    return
}

# SelectPrinterSelfCheck --
#     Welcomes a new user and asks for the command that will display (or
#     print) the self-check's PostScript report and all later output.
# Arguments:
#     None.
# Results:
#     None.  guiDefaults(i_printCommand) and (i_printCommandPlot) hold the
#     command.
proc SelectPrinterSelfCheck {} {
    global aGlobal guiDefaults frame entryString

    # 1. The window.
    catch {grab release .}
    set w .selectPrinterSelfCheck
    set frame(selectPrinterSelfCheck) $w
    MakeTopLevel $w 10 "Select PostScript Display or Print Command"
    wm minsize $w 681 456
    IgnoreCloseRequest $w
    catch {lower . $w}

    # 2. The welcome and the explanation.
    set color $guiDefaults(i_colorEntry)
    set manual $aGlobal(i_writeAccessDirectory)/doc/manual.pdf
    frame $w.frame -borderwidth 10
    message $w.frame.message -justify left -aspect 3000 -borderwidth 10 \
        -text "     Welcome to Quengui  (the graphical user interface to\
        Quenfit). \n     Quenfit/Quengui have not yet been fully installed\
        on this account.\n\n     The installation and the Test Runs are\
        starting now.  The test results are summarized on 4 pages\n(usually\
        only 1 or 2) of PostScript output, which will be displayed\
        automatically\nby the command in the $color field below.\n\n    \
        First try \"Continue\", to use the default display command\
        \"evince\".\n     If this fails, Chapter 4 of the manual\
        ($manual)\ntells how to install \"evince\" or how to enter another\
        display command (e.g. \"okular\");\nor you can exit and turn the\
        PostScript output into PDF with \"ps2pdf\".\n\n     The displays\
        allow printing, so a print command (typically \"lpr\") is usually\
        not needed."
    pack $w.frame.message -side top -anchor w

    # 3. The command.
    set entryString $guiDefaults(i_printCommand)
    frame $w.frame.command
    label $w.frame.command.label -text "Enter display (or print) command: "
    entry $w.frame.command.entry -relief sunken -width 30 \
        -background $color -textvariable entryString
    pack $w.frame.command.label $w.frame.command.entry -side left
    pack $w.frame.command -side top

    # 4. Continue, or leave.
    frame $w.buttons -borderwidth 5
    button $w.buttons.chooseme -text Continue \
        -command [list set aGlobal(i_selectPrinter) 1]
    button $w.buttons.quit -text "Abort Quengui"
    pack $w.buttons.chooseme -side left -padx 30
    pack $w.buttons.quit -side right -padx 30
    pack $w.frame -side top
    pack $w.buttons -side top -fill x

    # 5. The command as entered becomes the display command.
    set aGlobal(i_selectPrinter) 0
    while {$aGlobal(i_selectPrinter) == 0} {
        vwait aGlobal(i_selectPrinter)
    }
    set guiDefaults(i_printCommand) $entryString
    set guiDefaults(i_printCommandPlot) $entryString
    DestroyWindowElaborately $w .
    return
}

# RunDisplayCommand --
#     Runs a display (or print) command on a file in the foreground
#     (RunProgram).  The command text is split into words at white space; a
#     word may redirect (for example "2>/dev/null"), which is what the
#     user's command line is for.  The file is one whole word of its own.
# Arguments:
#     command  the user's command text
#     path     the file, an absolute path
# Results:
#     "" when the command succeeded; otherwise what it said (or why it
#     could not run).  Any output on standard error counts as failure.
proc RunDisplayCommand {command path} {
    # A command that cannot start, ends with an error status or writes on
    # standard error has failed; that is the user's to correct.
    set result [RunProgram $command [list [AbsolutePath $path]] \
        -commandLine 1]
    return [dict get $result errorText]
}

# SelfCheckVerdict --
#     What the self-check program found: its verdict file in the test
#     output directory holds one line, "passed" or "FAILED: " and why.
# Arguments:
#     None.
# Results:
#     "" when the installation passed; otherwise why it failed.  No
#     verdict at all (the program crashed, or its disk is full) is a
#     failure too.
proc SelfCheckVerdict {} {
    global aGlobal
    set path $aGlobal(i_testOutputDirectory)/verdict
    # A verdict that cannot be read is no verdict.
    if {[catch {open $path r} channel]} {
        return "the self-check left no verdict ($channel)"
    }
    set line ""
    catch {gets $channel line}
    close $channel
    if {$line eq "passed"} {
        return ""
    }
    if {[string match "FAILED: *" $line]} {
        return [string range $line 8 end]
    }
    return "the self-check left no verdict"
}

# PrintSelfCheck --
#     Displays the self-check's report with the user's command (letting the
#     user correct it while it fails), then announces the verdict.  A
#     passed check is recorded and the installing marker removed; a failed
#     one keeps the marker, so that the check runs again at the next start
#     (it is not repeated in this session), and the user is told whatever
#     the display command showed.
# Arguments:
#     None.
# Results:
#     None.  Returns when the result window has been closed.
proc PrintSelfCheck {} {
    global aGlobal guiDefaults frame

    # 1. The report, until the command works or the user accepts it.
    while 1 {
        set failure [RunDisplayCommand $guiDefaults(i_printCommand) \
            $aGlobal(i_testPsPath)]
        if {$failure eq ""} {
            break
        }
        SelectPrinterSelfCheckRepeat $failure
        if {$aGlobal(i_selectPrinterRepeat) == 0} {
            break
        }
    }

    # 2. The verdict.  A passed check does not run again; a failed one
    #    runs at the next start, and an update that fails is still an
    #    update then.
    set problem [SelfCheckVerdict]
    if {$problem eq ""} {
        set guiDefaults(i_selfCheckDone) 1
        set guiDefaults(i_installing) 0
        DeleteDirectory [file join $aGlobal(i_writeAccessDirectory) installing]
    } else {
        set aGlobal(i_selfCheckFailed) 1
        if {$aGlobal(i_updating) == 1} {
            set guiDefaults(i_selfCheckDone) 1
        }
    }

    # 3. The window.
    catch {grab release .}
    set w .printSelfCheck
    set frame(printSelfCheck) $w
    if {$problem eq ""} {
        set title "Installation/Update Successful"
    } else {
        set title "Installation/Update Failed"
    }
    MakeTopLevel $w 5 $title
    wm minsize $w 814 295
    catch {lower . $w}

    # 4. What comes next.  "Further tests" leaves the self-check in
    #    test-conversion-only mode: the analysis of this pass, which
    #    follows at once, is the first test.
    set figures $aGlobal(i_writeAccessDirectory)/doc/figures.pdf
    if {$problem ne ""} {
        set text "The Test Runs FAILED:\n$problem\n\nThe report\
            ($aGlobal(i_testPsPath)) tells more; its first page is the\
            summary.\nQuenfit cannot be relied on until the installation\
            passes: repeat it with \"make install\" in the Quengui\
            source tree.\nThe Test Runs are repeated at the next start of\
            Quengui.\n\nClick on \"Continue\" to go on anyway, or on\
            \"Exit Quengui\" to leave."
        set buttonText Continue
        set command [list DestroyWindowElaborately $w .]
    } elseif {$aGlobal(i_updating) == 1} {
        set text "The Update and Tests Runs were apparently\
            successful.\n\nYour display (or printer) output should agree\
            approximately with PLOTs 1-4 \nin the documentation (also in\
            file $figures).\n\nClick on the \"Continue\" button to continue\
            analyzing data as before the update.\n(The update did not\
            change your default settings.)"
        set buttonText Continue
        set command [list DestroyWindowElaborately $w .]
    } else {
        set text "The Test Runs were apparently successful.\n\nThey have\
            tested the complete Quenfit analysis, from the basis set to the\
            report.\nYour displayed (or printed) output should agree\
            approximately with PLOTs 1-4 \nin the documentation (also in\
            file $figures).\n\nYou can quit now with the \"Exit Quengui\"\
            button.\n\nFurther tests with your own data are possible, and\
            especially convenient with Bruker, GE,\nMarconi/Picker,\
            Philips, Siemens, Toshiba or Varian data: click on \"Further\
            tests\".\nEach data file is then converted and a plot of its\
            spectrum is made, so that you can see\nwhether your data are\
            read correctly."
        set buttonText "Further tests"
        set command [list FurtherTests $w]
    }

    # 5. The text and the two buttons; the danger button saves and ends.
    message $w.message -justify left -aspect 1000 -borderwidth 10 \
        -text $text
    FitMessageWidth $w.message 60 30
    button $w.chooseme -text $buttonText -command $command
    button $w.quit -command ExitSave
    pack $w.message -side top
    pack $w.chooseme -side left
    pack $w.quit -side right

    # 6. Until the window is gone.
    tkwait window $w
    return
}

# FurtherTests --
#     The "Further tests" button of the self-check's result window: closes
#     it and switches to test-conversion-only mode for the rest of the run.
#     The analyses that follow, starting with the one of the current pass,
#     then only convert the user's data and plot them.  The current pass's
#     analysis is left to the per-analysis loop, so that every analysis has
#     a work directory of its own.
# Arguments:
#     w  the result window
# Results:
#     None.
proc FurtherTests {w} {
    global aGlobal
    DestroyWindowElaborately $w .
    set aGlobal(i_testConversionOnly) 1
    return
}

# SelectPrinterSelfCheckRepeat --
#     Shows what a failed display command said and lets the user correct
#     the command, or keep it.
# Arguments:
#     errorText  what the command wrote (or why it could not run)
# Results:
#     None.  aGlobal(i_selectPrinterRepeat) is 1 for "Retry", 0 for "Use
#     Old Command"; the entered command is stored after either.
proc SelectPrinterSelfCheckRepeat {errorText} {
    global aGlobal guiDefaults frame entryString

    # 1. The window.
    catch {grab release .}
    set w .selectPrinterSelfCheckRepeat
    set frame(selectPrinterSelfCheckRepeat) $w
    MakeTopLevel $w 10 "Try another PostScript display or print command"
    wm minsize $w 781 583
    IgnoreCloseRequest $w
    catch {lower . $w}

    # 2. What the command said.
    set f $w.frame
    frame $f -borderwidth 10
    message $f.said -aspect 1000 -borderwidth 10 -anchor w -text "The\
        display (or print) command below produced the following message:"
    pack $f.said -side top -anchor w
    SizeBox $errorText 1 10 1 10 11 0
    set textPath [ScrolledText $f.tbox -height $aGlobal(i_height) \
        -width $aGlobal(i_width) -wrap word]
    $textPath insert end $errorText
    $textPath configure -state disabled
    pack $f.tbox -side top -fill both -expand 1

    # 3. What to do.
    set color $guiDefaults(i_colorEntry)
    set manual $aGlobal(i_writeAccessDirectory)/doc/manual.pdf
    message $f.advice -aspect 1000 -borderwidth 10 -justify left -text "    \
        This message is often only harmless warnings due to incompleteness\
        of your  \nLinux distribution.\n\n     If the display (or printing)\
        worked, click on \"Use Old Command\" to keep the current\
        command.\n\n     If it failed, correct the command in the $color\
        field below, for example to\n\"evince 2>/dev/null\", or \"gv\
        -orientation=seascape 2>/dev/null\" or \"okular 2>/dev/null\",\nand\
        click on \"Retry\".\n\n     If no command works, enter the command\
        \"touch\", click on \"Retry\", and follow\nSection 4.2.3 of the\
        Quenfit manual ($manual)."
    pack $f.advice -side top -anchor w

    # 4. The command.
    set entryString $guiDefaults(i_printCommand)
    frame $f.command
    label $f.command.label -text "Enter display or print command: "
    entry $f.command.entry -relief sunken -width 32 -background $color \
        -textvariable entryString
    pack $f.command.label $f.command.entry -side left
    pack $f.command -side top
    pack $f -side top -fill both -expand 1

    # 5. The two answers.
    frame $w.buttons -borderwidth 5
    button $w.buttons.retry -text Retry \
        -command [list set aGlobal(i_selectPrinterRepeat) 1]
    button $w.buttons.useOld -text "Use Old Command" \
        -command [list set aGlobal(i_selectPrinterRepeat) 0]
    pack $w.buttons.retry -side left -padx 30
    pack $w.buttons.useOld -side left -padx 50
    pack $w.buttons -side top -fill x

    # 6. The entered command is kept after either answer.
    set aGlobal(i_selectPrinterRepeat) -1
    while {$aGlobal(i_selectPrinterRepeat) == -1} {
        vwait aGlobal(i_selectPrinterRepeat)
    }
    set guiDefaults(i_printCommand) $entryString
    set guiDefaults(i_printCommandPlot) $entryString
    DestroyWindowElaborately $w .
    return
}
