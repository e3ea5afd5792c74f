# panelhelpers.tcl --
#
#     What the suites of the control panel, the namelist editor and the
#     preview share: a complete set of control parameters, opening the
#     control panel and answering it from a timer callback, and reading
#     what its widgets show.  Source this after helpers.tcl.

# FreshControl --
#     A complete set of control parameters of single-voxel data.
proc FreshControl {} {
    global aControl aGlobal
    array unset aControl
    array set aControl {title= { } ppmst= 4.0 ppmend= 0.2 doecc= F dows= F
        ndcols= 1 ndrows= 1 ndslic= 1 icolst= 1 icolen= 1 irowst= 1
        irowen= 1 islice= 1 nunfil= 2048 deltat= 0.0005 hzpppm= 127.7
        echot= 30}
    set aGlobal(i_singleVoxel) 1
    set aGlobal(i_pathBinmet) /data/scans/svs_se_30.dcm
    set aGlobal(i_saveDirectory) /home/user/saved/Study_12
    set aGlobal(i_controlDefaultsExists) 0
}

# InPanel --
#     Opens the control panel, runs a script at global level as soon as it
#     waits for the user, and closes it with "Run Quenfit" (unless the
#     script closed it).
# Results:
#     The script's result, or the problems that the answer log recorded.
proc InPanel {script} {
    ResetAnswers
    set ::panelResult "no result"
    WhenShown .offerControl [list PanelAnswer $script]
    OfferControl
    set problems [lsearch -all -inline -regexp $::answerLog {^(TIMEOUT|ERROR)}]
    if {[llength $problems] > 0} {
        return $problems
    }
    return $::panelResult
}

proc PanelAnswer {script w} {
    # The answer may come before the panel's rows have been laid out.
    update idletasks
    set ::panelResult [uplevel #0 $script]
    if {[winfo exists $w]} {
        Press "Run Quenfit" $w
    }
}

# Wait --
#     Processes events, idle callbacks among them, for some milliseconds.
proc Wait {ms} {
    after $ms [list set ::waited 1]
    vwait ::waited
}

# BalloonText --
#     The balloon help that a balloon widget shows over a window.
proc BalloonText {balloon client} {
    upvar #0 $balloon data
    return $data(m:$client)
}

# SpinText --
#     What a spin control's entry shows.
proc SpinText {control} {
    [$control subwidget entry] get
}

# TypeIntoSpin --
#     Types a value into a spin control and presses Return.
proc TypeIntoSpin {control value} {
    set entry [$control subwidget entry]
    $entry delete 0 end
    $entry insert 0 $value
    $control invoke
}

# Shown --
#     Whether a check box shows itself switched on: its indicator has the
#     check-box colour (given once the program is idle).
proc Shown {checkbutton} {
    expr {[$checkbutton cget -selectcolor] eq $::guiDefaults(i_colorCheckButton)}
}

# MenuLabels --
#     The labels of a menu's entries; "-" for a separator.
proc MenuLabels {menu} {
    set labels {}
    for {set i 0} {$i <= [$menu index end]} {incr i} {
        switch -- [$menu type $i] {
            separator {lappend labels -}
            tearoff {}
            default {lappend labels [$menu entrycget $i -label]}
        }
    }
    return $labels
}

# InvokeMenu --
#     Invokes the menu entry with the given label.
proc InvokeMenu {menu label} {
    for {set i 0} {$i <= [$menu index end]} {incr i} {
        if {[$menu type $i] ni {separator tearoff}
                && [$menu entrycget $i -label] eq $label} {
            $menu invoke $i
            return
        }
    }
    error "no entry \"$label\" in $menu"
}

# CheckTexts --
#     The texts of the check boxes below a window, in creation order.
proc CheckTexts {window} {
    set texts {}
    foreach candidate [Descendants $window] {
        if {[winfo class $candidate] eq "Checkbutton"} {
            lappend texts [$candidate cget -text]
        }
    }
    return $texts
}

# StopWaitingFor --
#     Stops waiting for a window that WhenShown awaits but that did not
#     come, as expected.
proc StopWaitingFor {pathOrTitle} {
    foreach id [after info] {
        set script [lindex [after info $id] 0]
        if {[lindex $script 0] eq "PollShown"
                && [lindex $script 1] eq $pathOrTitle} {
            after cancel $id
        }
    }
}
