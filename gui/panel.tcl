# panel.tcl --
#
#     The control panel and the data preview.  The control panel is the
#     main window of an analysis: the user reviews the most used control
#     parameters in it, the basis file and what is saved where, reaches the
#     namelist editor, the file-default choosers and the settings dialog,
#     previews the data, reloads other data, starts the analysis or leaves.
#     The panel holds no state of its own: each field is bound directly to
#     an element of aControl, guiDefaults or aGlobal.  The preview writes
#     the namelist inputs of the outside programs eddyfix (eddy-current
#     correction) and specview (the plotter), runs them, and shows or prints
#     the plot with the commands of the settings.
#
#     Owns the frame elements offerControl and previewData and the aGlobal
#     keys of the preview: i_ppmstPlot, i_ppmendPlot, i_degzerPlot,
#     i_degppmPlot and i_return.

# ---------------------------------------------------------------------------
# Ppm ranges
# ---------------------------------------------------------------------------

# ShownNumber --
#     A number as the ppm fields show it: at most 12 significant digits, so
#     that floating-point sums such as 0.2 + 0.1 read 0.3.  A text that
#     those digits already hold exactly is kept as it stands (4.0 stays
#     4.0, and a value read from a file is not rewritten by merely being
#     shown).
# Arguments:
#     value  a number
# Results:
#     The text to show.
proc ShownNumber {value} {
    set rounded [format %.12g $value]
    if {$rounded == $value} {
        return $value
    }
    # A whole number keeps a decimal point, as the ppm values always have.
    if {[string is integer -strict $rounded]} {
        append rounded .0
    }
    return $rounded
}

# RangeEnd --
#     Keeps one end of a ppm range at least 0.1 ppm away from the other
#     end: the validation behind the ppm spin controls.
# Arguments:
#     value  the proposed value of this end
#     other  the current value of the other end
#     side   above: this end is the upper one ("from"); below: the lower
#            one ("down to")
# Results:
#     The value this end takes: the limit when the proposal reaches it, else
#     the proposal.  Without a number at the other end no limit can be
#     computed and the proposal stands; a proposal that is no number gives
#     the limit.
proc RangeEnd {value other side} {
    if {![string is double -strict $other]} {
        return $value
    }
    if {$side eq "above"} {
        set limit [ShownNumber [expr {$other + 0.1}]]
        if {![string is double -strict $value] || $value <= $limit} {
            return $limit
        }
    } else {
        set limit [ShownNumber [expr {$other - 0.1}]]
        if {![string is double -strict $value] || $value >= $limit} {
            return $limit
        }
    }
    return [ShownNumber $value]
}

# GtPpmend --
#     Validation of the control panel's "from" spin control: ppmst= stays at
#     least 0.1 above ppmend=.
# Arguments:
#     value  the proposed value
# Results:
#     The value that ppmst= takes.
proc GtPpmend {value} {
    global aControl
    return [RangeEnd $value $aControl(ppmend=) above]
}

# LtPpmst --
#     Validation of the control panel's "down to" spin control: ppmend=
#     stays at least 0.1 below ppmst=.
# Arguments:
#     value  the proposed value
# Results:
#     The value that ppmend= takes.
proc LtPpmst {value} {
    global aControl
    return [RangeEnd $value $aControl(ppmst=) below]
}

# GtPpmendPlot --
#     Validation of the preview's "from" spin control.
# Arguments:
#     value  the proposed value
# Results:
#     The value that aGlobal(i_ppmstPlot) takes.
proc GtPpmendPlot {value} {
    global aGlobal
    return [RangeEnd $value $aGlobal(i_ppmendPlot) above]
}

# LtPpmstPlot --
#     Validation of the preview's "down to" spin control.
# Arguments:
#     value  the proposed value
# Results:
#     The value that aGlobal(i_ppmendPlot) takes.
proc LtPpmstPlot {value} {
    global aGlobal
    return [RangeEnd $value $aGlobal(i_ppmstPlot) below]
}

# PpmSpinControl --
#     Creates a spin control for one end of a ppm range: 0.1 ppm per arrow
#     click, arrows in the entry colour.
# Arguments:
#     path          the widget path
#     label         the text before it
#     variableName  the global variable it is bound to
#     validateCmd   its validation command
# Results:
#     None.
proc PpmSpinControl {path label variableName validateCmd} {
    global guiDefaults
    tixControl $path -label $label -step 0.1 -variable $variableName \
        -validatecmd $validateCmd -options {entry.width 8}
    foreach arrow {incr decr} {
        [$path subwidget $arrow] configure \
            -background $guiDefaults(i_colorEntry)
    }
    return
}

# BindPpmControls --
#     Binds the control panel's two ppm spin controls to ppmst= and ppmend=
#     again.  Needed whenever aControl has been emptied and refilled: the
#     spin controls lose their binding when their element is unset.
# Arguments:
#     None.
# Results:
#     None.  Nothing happens while the control panel is not open.
proc BindPpmControls {} {
    set row .offerControl.f3
    if {[winfo exists $row.conPpmst]} {
        $row.conPpmst configure -variable aControl(ppmst=)
        $row.conPpmend configure -variable aControl(ppmend=)
    }
    return
}

# ---------------------------------------------------------------------------
# Control panel
# ---------------------------------------------------------------------------

# Separator --
#     A thin white ridge across a window.
# Arguments:
#     path  the widget path
#     pady  space above and below it, in pixels
# Results:
#     None.
proc Separator {path pady} {
    frame $path -height 3 -background white -relief ridge -borderwidth 1
    pack $path -side top -fill x -pady $pady
    return
}

# LastComponent --
#     The last component of a path, taken literally: a name beginning with
#     "~" comes back as it is, and a no-file path gives its single blank.
# Arguments:
#     path  the path
# Results:
#     The text after the last "/".
proc LastComponent {path} {
    return [string range $path [expr {[string last / $path] + 1}] end]
}

# AdvancedMenuLabels --
#     The labels of the three file-default entries of the "Advanced
#     Settings" menu, each naming the file now in use.
# Arguments:
#     None.
# Results:
#     A list: the control-defaults, preprocessor and execution-script
#     labels.
proc AdvancedMenuLabels {} {
    global guiDefaults aGlobal

    # The control-defaults file counts only when it could be opened.
    set controlDefaults " "
    if {[info exists guiDefaults(i_controlDefaultsPath)]
            && [info exists aGlobal(i_controlDefaultsExists)]
            && $aGlobal(i_controlDefaultsExists) == 1} {
        set controlDefaults [LastComponent $guiDefaults(i_controlDefaultsPath)]
    }
    # The no-file path ends in the single blank itself.
    set preprocessor " "
    if {[info exists guiDefaults(i_preprocessorPath)]} {
        set preprocessor [LastComponent $guiDefaults(i_preprocessorPath)]
    }
    set script [LastComponent $guiDefaults(i_executionScriptPath)]
    return [list "Change Control-Defaults file  ($controlDefaults)" \
        "Change Preprocessor  ($preprocessor)" \
        "Change Execution Script  ($script)"]
}

# ReloadBalloonText --
#     The balloon help of "Reload Data", naming the data file now chosen.
# Arguments:
#     None.
# Results:
#     The text.
proc ReloadBalloonText {} {
    global aGlobal
    set path ""
    if {[info exists aGlobal(i_pathBinmet)]} {
        set path $aGlobal(i_pathBinmet)
    }
    return "Click on \"Reload Data\" to start over \nagain and select new data\
        and parameters, \ne.g., if the following data file that you\
        selected is wrong:\n\n$path"
}

# ReloadData --
#     The "Reload Data" button: the user chooses and converts new data, and
#     every parameter is rebuilt; the panel stays open and follows them.
# Arguments:
#     None.
# Results:
#     None.
proc ReloadData {} {
    set w .offerControl

    # 1. The choice of new data takes the input while it runs.
    catch {grab release $w}

    # 2. and 3. New data, new parameters, shown in every field.
    InitializeAControl 1

    # 4. The balloon names the new data file.
    if {[winfo exists $w.balRestart]} {
        $w.balRestart bind $w.fz.restart -balloonmsg [ReloadBalloonText]
    }

    # 5. The dialogs of the new choice handed the input to the root window.
    TakeBackInput $w
    return
}

# ChangeBasis --
#     The "Change BASIS" button: the choice of a basis-set file, after which
#     the panel has the input again.
# Arguments:
#     None.
# Results:
#     None.
proc ChangeBasis {} {
    set w .offerControl
    catch {grab release $w}
    SelectBasis
    # The file dialog handed the input to the root window.
    TakeBackInput $w
    if {[winfo exists $w.f4.eBasis]} {
        $w.f4.eBasis xview end
    }
    return
}

# TakeBackInput --
#     Gives the control panel the focus and the grab again, and brings it
#     to the top, after a dialog opened from it handed them to the root
#     window.
# Arguments:
#     w  the control panel
# Results:
#     None.  Failures only mean the panel is gone or not viewable.
proc TakeBackInput {w} {
    catch {focus $w}
    catch {raise $w}
    catch {grab $w}
    catch {raise $w}
    return
}

# MultiVoxelHelp --
#     The balloon help of the multi-voxel grid for multi-voxel data (and for
#     single-voxel data).
# Arguments:
#     None.
# Results:
#     The text.
proc MultiVoxelHelp {} {
    return [join [list \
        "     The following is for multi-voxel data only:" \
        "(1) Correct the 3 \"Total data\" values and the 2 \"through\"\
            values to the total numbers of Columns, Rows and Slices." \
        "     (When you are uncertain, Quengui starts from 1.)" \
        "(2) Select a Slice, and view the whole Slice with \"Preview\
            Data\"." \
        "(3) Use this Preview to choose the ranges of Rows and Columns that\
            you want to analyze." \
        "(4) Click on \"Cancel Preview\" and enter these ranges here." \
        "(5) Check your ranges with \"Preview Data\"." \
        "(6) Click on \"Cancel Preview\", return here and click on \"Run\
            Quenfit\"." \
        "" \
        "     If no plot is produced:" \
        "(a) check step (1) above;" \
        "(b) look for a diagnostic message in the terminal window;" \
        "(c) consult the \"multi-voxel\" sections of the Quenfit manual;" \
        "(d) check NUNFIL in the \"View/Edit Control Parameters\" window\
            (\"Advanced Settings\" button)." \
        "" \
        "To get rid of this balloon, click the mouse."] \n]
}

# MultiChannelHelp --
#     The balloon help of the multi-voxel grid for multi-channel data.
# Arguments:
#     None.
# Results:
#     The text.
proc MultiChannelHelp {} {
    return [join [list \
        "     For multi-channel (or phased-array) files." \
        "This only displays each channel before the channels are combined\
            into the single spectrum that is analyzed." \
        "You could select a rectangular subset of the channels, but you\
            should use all channels," \
        "since they are combined according to the signal-to-noise ratio of\
            each channel." \
        "" \
        "     If no plot is produced:" \
        "adjust the 3 \"Total data\" values, so that the product of\
            Columns, Rows and Slices is the number of channels;" \
        "look for a diagnostic message in the terminal window;" \
        "verify NUNFIL in the \"View/Edit Control Parameters\" window\
            (\"Advanced Settings\" button)." \
        "" \
        "     The 1st channel is in Row#1,Column#1, the 2nd in\
            Row#1,Column#2, and so on." \
        "" \
        "To get rid of this balloon, click the mouse."] \n]
}

# WaterReferenceHelp --
#     The middle of the balloon help of the two water check boxes: which
#     data need a water reference acquired by the user.
# Arguments:
#     ending  how the automatic case ends
# Results:
#     The text.
proc WaterReferenceHelp {ending} {
    return "With GE Spectro and G-files, Philips SDAT files and all Bruker,\
        Siemens and Varian files, \nan unsuppressed water reference spectrum\
        from the same voxel must also have been acquired \nimmediately\
        before or after the data spectrum.\n\nWith GE Probe P-files and all\
        Marconi/Picker files, $ending"
}

# IsOn --
#     Whether a flag of the settings is on.
# Arguments:
#     value  the flag's text
# Results:
#     1 for a true boolean text (1, true, yes, on), else 0.
proc IsOn {value} {
    return [string is true -strict $value]
}

# CheckBox --
#     A check box bound to a variable whose indicator shows the check-box
#     colour of the settings when it is on, and the plain background when
#     it is off, so that "make the button blue" means "switch it on".
# Arguments:
#     path          the widget path
#     text          its text
#     variableName  the global variable it is bound to
#     onValue       the value when on, 1 by default
#     offValue      the value when off, 0 by default
#     args          further options of the check box
# Results:
#     None.
proc CheckBox {path text variableName {onValue 1} {offValue 0} args} {
    checkbutton $path -text $text -variable $variableName \
        -onvalue $onValue -offvalue $offValue {*}$args
    # A window of the same path may have traced the variable before.
    set script [list CheckBoxColor $path $onValue ::$variableName]
    trace remove variable ::$variableName {write unset} $script
    trace add variable ::$variableName {write unset} $script
    PaintCheckBox $path $onValue ::$variableName
    return
}

# CheckBoxColor --
#     Variable trace of a check box: has its indicator coloured by its
#     state as soon as the program is idle.  The check box itself must not
#     be configured from within a trace on its own variable: it would trace
#     the variable twice and be called after its destruction.
# Arguments:
#     path          the check box
#     onValue       the value when on
#     variableName  the variable, fully qualified
#     args          the trace's arguments: names and operation
# Results:
#     None.  The trace goes with the check box, and outlives an unset of
#     its variable (aControl is emptied and refilled, for one).
proc CheckBoxColor {path onValue variableName args} {
    set script [list CheckBoxColor $path $onValue $variableName]
    if {![winfo exists $path]} {
        trace remove variable $variableName {write unset} $script
        return
    }
    if {[lindex $args end] eq "unset"} {
        trace add variable $variableName {write unset} $script
    }
    after cancel [list PaintCheckBox $path $onValue $variableName]
    after idle [list PaintCheckBox $path $onValue $variableName]
    return
}

# PaintCheckBox --
#     Colours a check box's indicator by its state: the check-box colour of
#     the settings when on, the plain background when off.
# Arguments:
#     path          the check box
#     onValue       the value when on
#     variableName  the variable, fully qualified
# Results:
#     None.
proc PaintCheckBox {path onValue variableName} {
    global guiDefaults
    if {![winfo exists $path]} {
        return
    }
    if {[info exists $variableName] && [set $variableName] eq $onValue} {
        $path configure -selectcolor $guiDefaults(i_colorCheckButton)
    } else {
        $path configure -selectcolor [$path cget -background]
    }
    return
}

# OfferControl --
#     Shows the control panel and returns when it has been closed ("Run
#     Quenfit" or the window manager).
# Arguments:
#     None.
# Results:
#     None.  Side effects: the bound elements of aControl, guiDefaults and
#     aGlobal hold what the user set.
proc OfferControl {} {
    global guiDefaults frame

    # The window, modal.
    set w .offerControl
    set frame(offerControl) $w
    MakeTopLevel $w 5 "Control Parameters" +10+80
    wm minsize $w 944 598
    # Return in a field only accepts the field (a spin control takes the
    # typed value): the analysis starts from "Run Quenfit" alone.  Closing
    # the window asks whether to leave, as everywhere.
    foreach key {<Return> <KP_Enter>} {
        bind $w $key {}
    }
    wm protocol $w WM_DELETE_WINDOW ExitQuery
    tixBalloon $w.bal -initwait $guiDefaults(i_balloonWait)
    set bal $w.bal

    # 1. Instructions.
    label $w.f1 -justify center -text "You can change any parameters\
        below.\nWhen you are satisfied, click on \"Run Quenfit\" at the\
        bottom.\n(Non-Expert users with single-voxel data can often click on\
        \"Run Quenfit\" immediately.)"
    pack $w.f1 -side top

    # 2. Title.
    ControlTitleRow $w.f2 $bal

    # 3. The ppm range.
    ControlPpmRow $w.f3 $bal

    # 4. Separator.
    Separator $w.s4 4

    # 5. The basis file.
    ControlBasisRow $w.f4 $bal

    # 6. Eddy-current correction and water scaling.
    ControlWaterRow $w.f5 $bal

    # 7. Separator.
    Separator $w.s7 4

    # 8. What is saved, and where.
    ControlSaveRow $w.f6 $bal

    # 9. Separator.
    Separator $w.s9 4

    # 10. The multi-voxel selection.
    MultiVoxelGrid $w.f6a
    pack $w.f6a -side top -anchor w
    if {[IsTrueCsi] == 1 || ([AllEqualOne ndrows= ndcols= ndslic=])} {
        $bal bind $w.f6a -balloonmsg [MultiVoxelHelp]
    } else {
        $bal bind $w.f6a -balloonmsg [MultiChannelHelp]
    }

    # 11. Separator.
    Separator $w.s11 4

    # 12. Advanced settings.
    ControlAdvancedMenu $w.f7

    # 13. Separator.
    Separator $w.s13 4

    # 14. The buttons.
    ControlButtons $w $bal

    # 15. Wait until the window is gone.
    tkwait window $w
    return
}

# ControlTitleRow --
#     The control panel's title row: an entry of the analysis's title (the
#     one of the control file, trimmed).
# Arguments:
#     row  the row's frame, made here
#     bal  the panel's balloon
# Results:
#     None.
proc ControlTitleRow {row bal} {
    global aControl guiDefaults
    if {[info exists aControl(title=)]} {
        set aControl(title=) [string trim $aControl(title=)]
    }
    frame $row
    label $row.label -text "TITLE: "
    entry $row.eTitle -width 244 -background $guiDefaults(i_colorEntry) \
        -textvariable aControl(title=)
    pack $row.label $row.eTitle -side left
    # The field is far wider than a screen: it runs to the window's right
    # edge, and the window takes its width from the other rows.
    pack propagate $row 0
    $row configure -height [winfo reqheight $row.eTitle]
    pack $row -side top -anchor w -fill x
    $bal bind $row -balloonmsg "This title will appear at the top of your\
        output.\nYou can click on it and modify it, if you wish."
    return
}

# ControlPpmRow --
#     The control panel's row of the analysed ppm range: two spin controls
#     that keep ppmst= above ppmend=.
# Arguments:
#     row  the row's frame, made here
#     bal  the panel's balloon
# Results:
#     None.
proc ControlPpmRow {row bal} {
    frame $row
    PpmSpinControl $row.conPpmst "Analyzing spectrum from: " \
        aControl(ppmst=) GtPpmend
    PpmSpinControl $row.conPpmend " ppm, down to: " aControl(ppmend=) \
        LtPpmst
    label $row.ppm -text " ppm"
    pack $row.conPpmst $row.conPpmend $row.ppm -side left
    pack $row -side top -anchor w
    $bal bind $row -balloonmsg "Click on the arrows to adjust the\
        ppm-range\nover which the spectrum will be analyzed."
    return
}

# ControlBasisRow --
#     The control panel's row of the basis file: the path, read only, and
#     the button that changes it.  A path that names no readable file is
#     shown as an empty field.
# Arguments:
#     row  the row's frame, made here
#     bal  the panel's balloon
# Results:
#     None.  Side effects: guiDefaults(i_basisPath) is blanked when it
#     names no readable file.
proc ControlBasisRow {row bal} {
    global guiDefaults
    set basis [AbsolutePath $guiDefaults(i_basisPath)]
    if {![file readable $basis] || ![file isfile $basis]} {
        set guiDefaults(i_basisPath) " "
    }
    frame $row
    label $row.label -text "BASIS file: "
    entry $row.eBasis -width 80 -state readonly \
        -textvariable guiDefaults(i_basisPath)
    $row.eBasis xview end
    button $row.change -text "Change BASIS" \
        -background $guiDefaults(i_colorEntry) -command ChangeBasis
    pack $row.label $row.eBasis $row.change -side left
    pack $row -side top -anchor w
    $bal bind $row -balloonmsg "The BASIS file must contain the in vitro\
        model spectra\nacquired with the same sequence as your in vivo\
        data.\nIf not, then click on the \"Change BASIS\" button \nto select\
        the correct BASIS file."
    return
}

# ControlWaterRow --
#     The control panel's row of the check boxes of eddy-current correction
#     and water scaling.
# Arguments:
#     row  the row's frame, made here
#     bal  the panel's balloon
# Results:
#     None.
proc ControlWaterRow {row bal} {
    global guiDefaults
    set checkColor $guiDefaults(i_colorCheckButton)
    frame $row
    CheckBox $row.doecc "Do eddy-current correction" aControl(doecc=) T F \
        -relief raised -borderwidth 2
    CheckBox $row.dows "Do water-scaling" aControl(dows=) T F \
        -relief raised -borderwidth 2
    pack $row.doecc -side left
    pack $row.dows -side left -padx 40
    pack $row -side top -anchor w
    $bal bind $row.doecc -balloonmsg "To switch on eddy-current correction\
        (recommended), \nclick (if necessary) to make the button at the left\
        $checkColor.\n\n[WaterReferenceHelp "\nthis is all done\
        automatically."]"
    $bal bind $row.dows -balloonmsg "To switch on water-scaling, click (if\
        necessary) to make the button $checkColor.\n\n[WaterReferenceHelp\
        "this water reference \nis automatically provided by Quengui."]"
    return
}

# ControlSaveRow --
#     The control panel's row of what is saved and where: the menu of the
#     file types, the save directory's entry and the button that makes it
#     the default of future sessions.
# Arguments:
#     row  the row's frame, made here
#     bal  the panel's balloon
# Results:
#     None.
proc ControlSaveRow {row bal} {
    global aGlobal guiDefaults
    set entryColor $guiDefaults(i_colorEntry)
    set checkColor $guiDefaults(i_colorCheckButton)
    frame $row
    menubutton $row.mb -text "Save File types" -relief raised \
        -borderwidth 2 -menu $row.mb.menu
    menu $row.mb.menu -tearoff 1 -selectcolor $checkColor
    $row.mb.menu add separator
    foreach {label key} {
        "TABLE (compact tables)" i_saveTable
        "PS (necessary PostScript output)" i_savePs
        "CSV (CSV format for Spreadsheets)" i_saveCsv
        "CONTROL (input Control Parameters)" i_saveControl
        - -
        "COORD (coordinates for plots)" i_saveCoord
        "PRINT (detailed output dump)" i_savePrint
        "CORAW (corrected output .RAW file)" i_saveCoraw
        "RAW (water-suppressed input)" i_savemet
        "H2O (unsuppressed water input)" i_saveh2o
    } {
        if {$label eq "-"} {
            $row.mb.menu add separator
            continue
        }
        $row.mb.menu add checkbutton -label $label \
            -variable guiDefaults($key) -onvalue 1 -offvalue 0
    }
    label $row.to -text "to directory:"
    entry $row.eSave -width 80 -background $entryColor \
        -textvariable aGlobal(i_saveDirectory)
    $row.eSave xview end
    button $row.reconfigure -text "Reconfigure" \
        -command ConfigureSaveDirectory
    pack $row.mb $row.to $row.eSave $row.reconfigure -side left
    pack $row -side top -anchor w
    $bal bind $row.mb -balloonmsg "     Clicking on this menu shows the\
        Quenfit filetypes;\nthose with $checkColor buttons will be saved.\n\
        \    You can click on the buttons to change this."
    set saveHelp "The Quenfit files will be saved to the Save Directory in\
        the $entryColor field.\n(If the $entryColor field is blank, then no\
        files will be saved.)\nYou can change the Save Directory by editing\
        the name in the $entryColor field."
    $bal bind $row.to -balloonmsg $saveHelp
    $bal bind $row.eSave -balloonmsg $saveHelp
    $bal bind $row.reconfigure -balloonmsg "     Click on \"Reconfigure\"\
        to reconfigure the default Save Directory \nthat will appear in the\
        $entryColor field in future sessions."
    return
}

# ControlAdvancedMenu --
#     The control panel's menu of advanced settings: the control parameters,
#     the defaults, the preprocessor, the execution script and the front
#     end's own settings.
# Arguments:
#     row  the row's frame, made here
# Results:
#     None.
proc ControlAdvancedMenu {row} {
    frame $row
    menubutton $row.mb -text "Advanced Settings" -relief raised \
        -borderwidth 2 -menu $row.mb.menu
    menu $row.mb.menu -tearoff 1
    set m $row.mb.menu
    lassign [AdvancedMenuLabels] controlLabel preprocessorLabel scriptLabel
    $m add separator
    $m add command -label "View/Edit Control Parameters" -command EditAControl
    $m add separator
    $m add command -label $controlLabel -command ChangeControlDefault
    $m add separator
    $m add command -label $preprocessorLabel -command ChangePreprocessor
    $m add separator
    $m add command -label $scriptLabel -command ChangeExecutionScript
    $m add separator
    $m add command -label "Change Quengui Settings" \
        -command ChangeInaccessibleGuiDefaults
    pack $row.mb -side left
    pack $row -side top -anchor w
    return
}

# ControlButtons --
#     The control panel's buttons: "Run Quenfit" closes the panel, "Preview
#     Data" and "Reload Data" act on the data, and the quit button takes its
#     text and command from the option database as everywhere.  The preview
#     button is highlighted until the data are known to be of one voxel.
# Arguments:
#     w    the panel
#     bal  the panel's balloon
# Results:
#     None.
proc ControlButtons {w bal} {
    global aGlobal guiDefaults
    frame $w.fz
    button $w.fz.chooseme -text "Run Quenfit" \
        -command [list DestroyWindowElaborately $w]
    button $w.fz.preview -text "Preview Data" -command PreviewData
    if {![info exists aGlobal(i_singleVoxel)]
            || ![IsOn $aGlobal(i_singleVoxel)]} {
        $w.fz.preview configure -background $guiDefaults(i_colorFollowMe) \
            -activebackground $guiDefaults(i_colorActiveFollowMe)
    }
    button $w.fz.restart -text "Reload Data" -command ReloadData
    button $w.fz.quit
    pack $w.fz.chooseme -side left -padx 30
    pack $w.fz.preview -side left -padx 30
    pack $w.fz.restart -side left -padx 60
    pack $w.fz.quit -side right -padx 30
    pack $w.fz -side top -fill x -pady 15
    $bal bind $w.fz.preview -balloonmsg "     Clicking \"Preview Data\" will\
        produce a very \nfast preview of the data, e.g., to first check that\
        \nit is of reasonable quality before you run Quenfit."
    tixBalloon $w.balRestart -initwait 800
    $w.balRestart bind $w.fz.restart -balloonmsg [ReloadBalloonText]
    return
}

# AllEqualOne --
#     Whether every one of some control parameters is present and equals 1
#     (numerically when it is a number).
# Arguments:
#     args  the keys
# Results:
#     1 or 0.
proc AllEqualOne {args} {
    global aControl
    foreach key $args {
        if {![info exists aControl($key)] || [DiffersFromOne $aControl($key)]} {
            return 0
        }
    }
    return 1
}

# MultiVoxelGrid --
#     The grid of the multi-voxel selection: totals, start and end of the
#     columns and rows, and the slice.
# Arguments:
#     path  the frame to create
# Results:
#     None.
proc MultiVoxelGrid {path} {
    global guiDefaults
    frame $path
    set rows {
        {0 "Only for Multi-Voxel or Multi-Channel data files:       Total data Columns: "
            ncol ndcols= "           Selecting Columns " iCol1 icolst=
            "  through " iCol2 icolen= " for Preview and then Analysis."}
        {1 " Total data Rows: " nrow ndrows= "Selecting Rows " iRow1 irowst=
            "  through " iRow2 irowen= " for Preview and then Analysis."}
        {2 " Total data Slices: " nslice ndslic= "Selecting Slice " iSlice1
            islice= "  for Preview and then Analysis."}
    }
    foreach row $rows {
        lassign $row r totalLabel total totalKey startLabel start startKey
        label $path.l0$r -text $totalLabel
        label $path.l2$r -text $startLabel
        grid $path.l0$r -row $r -column 0 -sticky e
        grid $path.l2$r -row $r -column 2 -sticky e
        foreach {name key column} [list $total $totalKey 1 $start $startKey 3] {
            entry $path.$name -width 3 -justify center \
                -background $guiDefaults(i_colorEntry) \
                -textvariable aControl($key)
            grid $path.$name -row $r -column $column
        }
        if {$r < 2} {
            lassign [lrange $row 7 end] throughLabel end endKey lastLabel
            label $path.l4$r -text $throughLabel
            entry $path.$end -width 3 -justify center \
                -background $guiDefaults(i_colorEntry) \
                -textvariable aControl($endKey)
            label $path.l6$r -text $lastLabel
            grid $path.l4$r -row $r -column 4 -sticky e
            grid $path.$end -row $r -column 5
            grid $path.l6$r -row $r -column 6 -sticky w
        } else {
            label $path.l4$r -text [lindex $row 7]
            grid $path.l4$r -row $r -column 4 -columnspan 3 -sticky w
        }
    }
    return
}

# ---------------------------------------------------------------------------
# Data preview
# ---------------------------------------------------------------------------

# IsOneVoxelPlot --
#     Whether the selection is a single voxel: one row and one column.
# Arguments:
#     None.  Reads the clamped selection in aControl.
# Results:
#     1 or 0.
proc IsOneVoxelPlot {} {
    global aControl
    return [expr {$aControl(irowst=) == $aControl(irowen=)
        && $aControl(icolst=) == $aControl(icolen=)}]
}

# NamelistLogical --
#     A flag of the settings as a namelist logical.
# Arguments:
#     value  the flag
# Results:
#     .true. or .false.
proc NamelistLogical {value} {
    if {[IsOn $value]} {
        return .true.
    }
    return .false.
}

# PointsProduct --
#     The total number of complex points of the data file: nunfil= times
#     the three totals.
# Arguments:
#     None.
# Results:
#     The product, a whole number when all four are whole numbers; the
#     empty text when one of them is no number.
proc PointsProduct {} {
    global aControl
    set product 1
    foreach key {ndrows= ndcols= ndslic= nunfil=} {
        set value [string trim $aControl($key)]
        if {[regexp {^[-+]?[0-9]+$} $value]} {
            # Decimal digits, never read as an octal number.
            scan $value %lld value
        } elseif {![string is double -strict $value]} {
            return ""
        }
        set product [expr {$product * $value}]
    }
    return $product
}

# OpenPreviewInput --
#     Creates or empties an input file of the preview.
# Arguments:
#     path  the file
# Results:
#     The open channel, or the empty text when the file cannot be opened.
proc OpenPreviewInput {path} {
    # A work directory that has become unwritable only ends the preview.
    if {[catch {open $path {WRONLY CREAT TRUNC} 0644} channel]} {
        return ""
    }
    fconfigure $channel -translation lf
    return $channel
}

# WritePreviewInput --
#     Writes the whole text of an input file of the preview and closes it.
#     A line that holds a line break (a title typed with one) is never
#     written: the program would read its rest as a parameter of its own.
#     The user is told, and nothing is written.
# Arguments:
#     path   the file
#     lines  its lines, each written after one blank and ended by a line
#            feed
# Results:
#     1 when the file was written, 0 when it could not be opened or a line
#     was refused.
proc WritePreviewInput {path lines} {
    foreach line $lines {
        set char [LineBreak $line]
        if {$char ne ""} {
            Message2Buttons "Unusable text" left "     The value of\
                [lindex [split $line " ="] 0] holds $char, which the\
                preview's input file cannot carry; nothing is\
                plotted.\n\n     Click on \"OK\" and remove it (in the\
                TITLE field, or with \"View/Edit Control Parameters\" in\
                the \"Advanced Settings\" menu)." OK 1 .offerControl
            return 0
        }
    }
    set channel [OpenPreviewInput $path]
    if {$channel eq ""} {
        return 0
    }
    set text ""
    foreach line $lines {
        append text " $line\n"
    }
    # The outside program reads whatever arrived; a failure shows there.
    catch {puts -nonewline $channel $text}
    catch {close $channel}
    return 1
}

# EddyfixLines --
#     The lines of eddyfix.in.
# Arguments:
#     product  the total number of complex points
# Results:
#     The list of lines, without their leading blank.
proc EddyfixLines {product} {
    global aGlobal
    return [list {$NMEDDYFIX} "nunfil = $product" \
        "filraw = '[NamelistText $aGlobal(i_pathRAWmet)] '" \
        "filh2o = '[NamelistText $aGlobal(i_pathRAWh2o)] '" \
        "filout = '[NamelistText $aGlobal(i_pathEddyfixout)] '" {$END}]
}

# SpecviewLines --
#     The lines of specview.in.
# Arguments:
#     dataPath    the RAW file to plot
#     oneVoxel    1 for a one-voxel plot
# Results:
#     The list of lines, without their leading blank.
proc SpecviewLines {dataPath oneVoxel} {
    global aControl aGlobal guiDefaults

    # 1. The title: none for one voxel, else the analysis title with its
    #    inner apostrophes doubled.
    if {$oneVoxel} {
        set title "' '"
    } else {
        set title ""
        if {[info exists aControl(title=)]} {
            set title [string trim $aControl(title=) ']
        }
        set title '[string map {' ''} $title]'
    }

    # 2. The lines.
    set lines [list {$SPVIEW} "filraw = '[NamelistText $dataPath] '" \
        "title = $title"]
    foreach name {ndrows ndcols ndslic irowst irowen icolst icolen islice
            hzpppm nunfil deltat} {
        lappend lines "$name = $aControl($name=)"
    }
    lappend lines "filps  = '[NamelistText $aGlobal(i_pathPlotout)] '" \
        "degzer = $aGlobal(i_degzerPlot)" "degppm = $aGlobal(i_degppmPlot)" \
        "ppmst =  $aGlobal(i_ppmstPlot)" "ppmend = $aGlobal(i_ppmendPlot)"
    foreach {name key} {plabsv i_plotAbsoluteValue pltime i_plotTimeDomain
            plfreq i_plotFrequencyDomain} {
        lappend lines "$name = [NamelistLogical $guiDefaults($key)]"
    }
    lappend lines "glosca = [NamelistLogical $aGlobal(i_plotGlobalScaling)]" \
        {$END}
    return $lines
}

# RunCompanion --
#     Runs an outside program of the per-user directory's bin in the
#     foreground with a file as its standard input.
# Arguments:
#     name   the program's name
#     input  the input file
# Results:
#     None.  A missing or failing program is passed over in silence: the
#     preview then shows less, or nothing.
proc RunCompanion {name input} {
    global aGlobal
    set program $aGlobal(i_writeAccessDirectory)/bin/$name
    # Failure, an error exit and error output are all expected outcomes of
    # a program outside the front end; none of them stops the preview.
    RunProgram $program {} -input $input -discardOutput 1
    return
}

# RunPlotCommand --
#     Runs a print or display command line on the PostScript file, in the
#     foreground (RunProgram).  The command text is split at white space
#     into the program and its arguments; the file is one more word of its
#     own, whole, even when its path holds blanks.
# Arguments:
#     command  the command text of the settings
#     psPath   the PostScript file (an absolute path)
# Results:
#     None.  A missing or failing command is passed over in silence; a
#     command text of only blanks runs nothing.
proc RunPlotCommand {command psPath} {
    if {[llength [CommandLineWords $command]] == 0} {
        return
    }
    # The user's command may fail in any way; the front end goes on.
    RunProgram $command [list $psPath] -commandLine 1
    return
}

# PreviewDialog --
#     The preview dialog: the user sets up the plot and answers "Run
#     Preview" or "Cancel Preview and Continue".
# Arguments:
#     oneVoxel  1 for a one-voxel plot
# Results:
#     aGlobal(i_return): 0 to plot, 1 to cancel.
proc PreviewDialog {oneVoxel} {
    global aGlobal guiDefaults frame

    set w .previewData
    set frame(previewData) $w
    MakeTopLevel $w 5 "Preview Data" +10+15
    wm minsize $w 920 625
    # Closing the window is cancelling the preview.
    wm protocol $w WM_DELETE_WINDOW [list set aGlobal(i_return) 1]
    tixBalloon $w.bal -initwait $guiDefaults(i_balloonWait)
    set bal $w.bal

    # 1. Instructions.
    label $w.l1 -justify center -text "     You can change any parameters\
        below.\n     When you are done, click on \"Run Preview\" below"
    message $w.m1 -justify center -aspect 2000 -text "(Note that, in\
        contrast to Quenfit, this Preview does not reference the\
        data.\nHowever, it will attempt an eddy-current correction with GE\
        P-files and Marconi/Picker files.)"
    pack $w.l1 $w.m1 -side top

    # 2. Separator.
    Separator $w.s2 8

    # 3. The plotted ppm range, copied from the analysed one.
    PreviewPpmRow $w.fPpm $oneVoxel $bal

    # 4. Separator.
    Separator $w.s4 8

    # 5. What is plotted.
    PreviewPlotChoices $w $oneVoxel $bal

    # 6. Separator.
    Separator $w.s6 8

    # 7. and 8. How the plot is shown or printed.
    PreviewCommandRows $w $bal

    # 9. Separator.
    Separator $w.s9 8

    # 10. The answers.
    PreviewButtons $w.fButtons $bal

    # Wait for the answer, then close.
    set aGlobal(i_return) -1
    vwait aGlobal(i_return)
    DestroyWindowElaborately $w .offerControl
    return
}

# PreviewPpmRow --
#     The preview dialog's row of the plotted ppm range, which starts as
#     the analysed one; for many voxels the row also names the columns, rows
#     and slice that are plotted.
# Arguments:
#     row       the row's frame, made here
#     oneVoxel  1 for a one-voxel plot
#     bal       the dialog's balloon
# Results:
#     None.  Side effects: aGlobal(i_ppmstPlot) and aGlobal(i_ppmendPlot)
#     are set from aControl.
proc PreviewPpmRow {row oneVoxel bal} {
    global aControl aGlobal
    set aGlobal(i_ppmstPlot) $aControl(ppmst=)
    set aGlobal(i_ppmendPlot) $aControl(ppmend=)
    frame $row
    PpmSpinControl $row.conPpmst "Plotting data from: " \
        aGlobal(i_ppmstPlot) GtPpmendPlot
    PpmSpinControl $row.conPpmend " ppm, down to: " aGlobal(i_ppmendPlot) \
        LtPpmstPlot
    if {$oneVoxel} {
        set text " ppm"
    } else {
        set text " ppm.     Plotting absolute-value spectra of Columns\
            $aControl(icolst=)-$aControl(icolen=) & Rows\
            $aControl(irowst=)-$aControl(irowen=) in Slice\
            $aControl(islice=)."
    }
    label $row.ppm -text $text
    pack $row.conPpmst $row.conPpmend $row.ppm -side left
    pack $row -side top -anchor w
    $bal bind $row -balloonmsg "Click on the arrows to adjust the\
        ppm-range\nover which the spectrum will be plotted."
    return
}

# PreviewPlotChoices --
#     The preview dialog's choices of what is plotted: of one voxel the
#     absolute value, the time domain and the phased spectrum with its two
#     phase corrections; of many voxels whether they share one scale.
# Arguments:
#     w         the dialog
#     oneVoxel  1 for a one-voxel plot
#     bal       the dialog's balloon
# Results:
#     None.  Side effects: aGlobal(i_degzerPlot) and aGlobal(i_degppmPlot)
#     start as the control file's phases, or 0.0.
proc PreviewPlotChoices {w oneVoxel bal} {
    global aControl aGlobal guiDefaults
    set entryColor $guiDefaults(i_colorEntry)
    foreach {key name} {degzer= i_degzerPlot degppm= i_degppmPlot} {
        set aGlobal($name) 0.0
        if {[info exists aControl($key)]} {
            set aGlobal($name) $aControl($key)
        }
    }
    set clickLeft [PreviewClickHelp]
    if {$oneVoxel} {
        CheckBox $w.absolute "Plot absolute value of spectrum" \
            guiDefaults(i_plotAbsoluteValue)
        CheckBox $w.time "Plot time-domain data" guiDefaults(i_plotTimeDomain)
        frame $w.fPhase
        CheckBox $w.fPhase.frequency "Plot spectrum, with zero-order and\
            first-order phase corrections: " guiDefaults(i_plotFrequencyDomain)
        entry $w.fPhase.degzer -width 6 -background $entryColor \
            -textvariable aGlobal(i_degzerPlot)
        label $w.fPhase.l1 -text " degrees,  and: "
        entry $w.fPhase.degppm -width 6 -background $entryColor \
            -textvariable aGlobal(i_degppmPlot)
        label $w.fPhase.l2 -text " deg/ppm"
        pack $w.fPhase.frequency $w.fPhase.degzer $w.fPhase.l1 \
            $w.fPhase.degppm $w.fPhase.l2 -side left
        pack $w.absolute $w.time $w.fPhase -side top -anchor w
        $bal bind $w.absolute -balloonmsg "To select this, $clickLeft"
        $bal bind $w.time -balloonmsg "To plot this, $clickLeft"
        $bal bind $w.fPhase -balloonmsg "     It only makes sense to plot\
            this if the spectrum is already phased, or\nif you can enter the\
            zero-order and Quenfit first order phase corrections.\nTo plot\
            this anyway, $clickLeft"
    } else {
        CheckBox $w.global "Plot all spectra with the same vertical\
            scaling.  (Switch off to scale each spectrum individually.)" \
            aGlobal(i_plotGlobalScaling)
        pack $w.global -side top -anchor w
        $bal bind $w.global -balloonmsg "To select this, $clickLeft\nAll\
            spectra are then plotted with the same vertical scaling.\nWith\
            this switched off, each spectrum will be individually scaled to\
            fill the full axis.  Weak spectra are magnified."
    }
    return
}

# PreviewCommandRows --
#     The preview dialog's two rows of the commands that display or print
#     the plot, each switched on by its check box.
# Arguments:
#     w    the dialog
#     bal  the dialog's balloon
# Results:
#     None.
proc PreviewCommandRows {w bal} {
    global guiDefaults
    set entryColor $guiDefaults(i_colorEntry)
    set clickLeft [PreviewClickHelp]
    frame $w.fPrint
    CheckBox $w.fPrint.check "Display or print the plot with the command: " \
        guiDefaults(i_printPlot)
    entry $w.fPrint.command -width 80 -background $entryColor \
        -textvariable guiDefaults(i_printCommandPlot)
    pack $w.fPrint.check $w.fPrint.command -side left
    pack $w.fPrint -side top -anchor w -pady 30
    $bal bind $w.fPrint -balloonmsg "To display or print out your preview,\
        $clickLeft\nCorrect the display or print command, if necessary.\nIf\
        this command fails, then Quengui will continue, without displaying\
        \nor printing (and with no diagnostic message)."
    frame $w.fDisplay
    CheckBox $w.fDisplay.check "Second display or plot command: " \
        guiDefaults(i_displayPlot)
    entry $w.fDisplay.command -width 80 -background $entryColor \
        -textvariable guiDefaults(i_displayCommand)
    pack $w.fDisplay.check $w.fDisplay.command -side left
    pack $w.fDisplay -side top -anchor w
    $bal bind $w.fDisplay -balloonmsg "    As with the above command, this\
        command can either print or display.\nThis second command is only\
        needed if you want to do both.\nTo display (or print) your preview\
        on the screen, $clickLeft\nEdit the display command, if\
        necessary.\nIf the display command fails, then Quengui will\
        continue, without displaying anything \n(and with no diagnostic\
        message).\nIf it works, then you must leave the display program to\
        continue with Quengui.\nIf the display command crashes when you\
        leave the display, \nthen switch this button off, or try another\
        display program."
    return
}

# PreviewClickHelp --
#     The end of the preview dialog's balloon texts that tell how a check
#     box is switched on.
# Arguments:
#     None.
# Results:
#     The text, naming the check-box colour of the settings.
proc PreviewClickHelp {} {
    global guiDefaults
    return "click (if necessary) to make the button at the left\
        $guiDefaults(i_colorCheckButton)."
}

# PreviewButtons --
#     The preview dialog's answers: "Run Preview" sets aGlobal(i_return) to
#     0, "Cancel Preview and Continue" to 1.
# Arguments:
#     row  the row's frame, made here
#     bal  the dialog's balloon
# Results:
#     None.
proc PreviewButtons {row bal} {
    frame $row
    button $row.chooseme -text "Run Preview" \
        -command [list set aGlobal(i_return) 0]
    button $row.cancel -text "Cancel Preview and Continue" \
        -command [list set aGlobal(i_return) 1]
    pack $row.chooseme -side left -padx 30
    pack $row.cancel -side left -padx 50
    pack $row -side top -anchor w -pady 60
    $bal bind $row.cancel -balloonmsg "Click on \"Cancel ...\" to skip\
        this Preview and continue with Quengui."
    return
}

# PreviewData --
#     The "Preview Data" button: the preview dialog, then the plot of the
#     raw data (corrected for eddy currents when asked and possible), shown
#     or printed with the commands of the settings.
# Arguments:
#     None.
# Results:
#     None.  Changes no control parameter except through
#     FixMultiVoxelDimensions, EssentialCps and the default of doecc=.
proc PreviewData {} {
    global aControl aGlobal guiDefaults

    # 1. A selection within the data; one voxel or several.
    FixMultiVoxelDimensions
    set oneVoxel [IsOneVoxelPlot]

    # 2. and 3. The dialog; cancelling it runs nothing.
    PreviewDialog $oneVoxel
    if {$aGlobal(i_return) == 1} {
        return
    }

    # 4. The plotter needs the essential values of the data.
    EssentialCps .offerControl

    # 5. Uncorrected data unless the correction works.
    set dataPath $aGlobal(i_pathRAWmet)
    if {![info exists aControl(doecc=)]} {
        set aControl(doecc=) F
    }

    # 6. Eddy-current correction with a converted water reference.  When
    #    the number of points cannot be formed, there is nothing to tell
    #    the correction program and the data are plotted uncorrected.
    if {$aControl(doecc=) eq "T" && [file isfile $aGlobal(i_pathRAWh2o)]} {
        set product [PointsProduct]
        if {$product ne ""} {
            if {![WritePreviewInput $aGlobal(i_pathEddyfixin) \
                    [EddyfixLines $product]]} {
                return
            }
            RunCompanion eddyfix $aGlobal(i_pathEddyfixin)
            set out $aGlobal(i_pathEddyfixout)
            if {[file isfile $out] && [file size $out] > 8000} {
                set dataPath $out
            }
        }
    }

    # 7. The plotter's input; a multi-voxel plot is never phased.
    if {!$oneVoxel} {
        set aGlobal(i_degzerPlot) 0.0
        set aGlobal(i_degppmPlot) 0.0
    }
    if {![WritePreviewInput $aGlobal(i_pathPlotin) \
            [SpecviewLines $dataPath $oneVoxel]]} {
        return
    }

    # 8. The plot.
    RunCompanion specview $aGlobal(i_pathPlotin)

    # 9. The first command.
    if {[IsOn $guiDefaults(i_printPlot)]} {
        RunPlotCommand $guiDefaults(i_printCommandPlot) \
            $aGlobal(i_pathPlotout)
    }

    # 10. The second command, which may show a window of its own: the
    #     panel lets go of the input while it runs and takes it back after.
    if {[IsOn $guiDefaults(i_displayPlot)]} {
        set panel .offerControl
        catch {grab release $panel}
        RunPlotCommand $guiDefaults(i_displayCommand) $aGlobal(i_pathPlotout)
        catch {focus $panel}
        catch {raise $panel}
        catch {grab $panel}
        catch {raise $panel}
    }
    return
}
