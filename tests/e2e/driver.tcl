# driver.tcl --
#
#     Drives the real quengui program end to end: starts it with a temporary
#     HOME on the display of the test run, waits for its windows, reads its
#     state and answers its dialogs through Tk's send, clicks buttons with
#     the real pointer (xdotool) when that is installed, and collects its
#     exit status and standard error.  No window manager is needed.
#
#     Environment: QUENGUI, the program; QUENGUI_GUI_DIR, the directory of
#     the generated listing quengui.tcl.

source [file join [file dirname [file dirname [file normalize [info script]]]] \
    support common.tcl]
package require Tk
wm withdraw .

set ::quengui $env(QUENGUI)
set ::guiDir $env(QUENGUI_GUI_DIR)
set ::xdotool [auto_execok xdotool]
set ::waitLimit 15000
set ::runs {}

# Every run ends by itself, even when a window never comes.
after 600000 {puts stderr "end-to-end suite timed out"; exit 1}

# MakeHome --
#     An empty temporary home directory.
proc MakeHome {} {
    TemporaryDirectory e2e-home
}

# Start --
#     Starts quengui in the background.
# Arguments:
#     home         HOME of the program; "" runs it without HOME
#     environment  further NAME=VALUE settings
# Results:
#     A run handle: a dictionary with the keys dir (where status and
#     standard error are collected) and app (the send name, "" when the
#     program never registered one).
proc Start {home {environment {}}} {
    set dir [TemporaryDirectory run]
    set before [winfo interps]
    set settings $environment
    if {$home eq ""} {
        set command [list env -u HOME {*}$settings $::quengui]
    } else {
        set command [list env HOME=$home {*}$settings $::quengui]
    }
    # The shell records the program's process id and exit status, which
    # exec in the background cannot give; it must not hold this process's
    # output open.
    exec sh -c {cd "$1"; shift; "$@" >out 2>err & echo $! >pid; wait $!
        echo $? >status} sh $dir {*}$command </dev/null >/dev/null 2>@1 &
    lappend ::runs $dir
    set deadline [expr {[clock milliseconds] + $::waitLimit}]
    set app ""
    while {[clock milliseconds] < $deadline && ![file exists $dir/status]} {
        foreach name [winfo interps] {
            if {$name ni $before && [string match quengui* $name]} {
                set app $name
            }
        }
        if {$app ne ""} {
            break
        }
        after 50
    }
    return [dict create dir $dir app $app]
}

# Remote --
#     Evaluates a script in the running program and returns its result.
proc Remote {run script} {
    send [dict get $run app] $script
}

# SendAction --
#     Has the program perform an action as from its own event loop, and
#     does not wait for it.  The action may open a dialog and wait there;
#     run inside the handler of the send, it would hold up every script sent
#     after it that arrived in the same batch (Tk evaluates a batch one
#     script after the other), and the next Remote would wait for ever.
proc SendAction {run script} {
    send -async [dict get $run app] [list after 0 $script]
}

# WaitFor --
#     Waits until a script evaluated in the program returns true.
# Results:
#     1 when it did within the limit, 0 otherwise.
proc WaitFor {run script} {
    set deadline [expr {[clock milliseconds] + $::waitLimit}]
    while {[clock milliseconds] < $deadline} {
        if {![catch {Remote $run $script} result] && $result} {
            return 1
        }
        after 50
    }
    return 0
}

# WaitForWindow --
#     Waits until a window is shown and the program waits for its answer.
proc WaitForWindow {run window} {
    WaitFor $run [list apply [list {window} [string map \
        [list @WAITING@ [info body DialogWaiting]] {
            if {![winfo exists $window] || ![winfo ismapped $window]} {
                return 0
            }
            @WAITING@
        }]] $window]
}

# Texts --
#     What a window says and offers: its title, the texts of its messages
#     and labels, and the texts of its buttons.
proc Texts {run window} {
    Remote $run [list apply {{window} {
        set texts {}
        set buttons {}
        set queue [list $window]
        while {[llength $queue] > 0} {
            set queue [lassign $queue w]
            lappend queue {*}[winfo children $w]
            switch -- [winfo class $w] {
                Message - Label {lappend texts [$w cget -text]}
                Button {lappend buttons [$w cget -text]}
            }
        }
        list [wm title [winfo toplevel $window]] $texts $buttons
    }} $window]
}

# Click --
#     Presses a button as a user would: with the real pointer when xdotool
#     is installed, else by invoking it (without waiting for the action,
#     which may open a dialog of its own and wait there).
proc Click {run button} {
    if {$::xdotool ne ""} {
        lassign [Remote $run [list apply {{b} {
            update idletasks
            list [expr {[winfo rootx $b] + [winfo width $b] / 2}] \
                 [expr {[winfo rooty $b] + [winfo height $b] / 2}]
        }} $button]] x y
        exec {*}$::xdotool mousemove $x $y click 1
    } else {
        SendAction $run [list $button invoke]
    }
    after 100
}

# Finished --
#     Waits for the program to end.
# Results:
#     A list: the exit status ("running" when it did not end) and the
#     standard error.
proc Finished {run} {
    set dir [dict get $run dir]
    set deadline [expr {[clock milliseconds] + $::waitLimit}]
    while {![file exists $dir/status] && [clock milliseconds] < $deadline} {
        after 50
    }
    # The status file is written by the shell after the program ended.
    after 50
    if {![file exists $dir/status]} {
        catch {send -async [dict get $run app] {exit 9}}
        return [list running [ReadFile $dir/err]]
    }
    return [list [string trim [ReadFile $dir/status]] [ReadFile $dir/err]]
}

# Stop --
#     Ends a program that is still running.
proc Stop {run} {
    if {![file exists [dict get $run dir]/status]} {
        catch {send -async [dict get $run app] {exit 0}}
        Finished $run
    }
}

# Tree --
#     Every entry below a directory, relative to it, sorted.
proc Tree {dir} {
    set result {}
    foreach entry [glob -nocomplain -directory $dir * .*] {
        set name [file tail $entry]
        if {$name in {. ..}} {
            continue
        }
        lappend result $name
        if {[file isdirectory $entry] && [file type $entry] ne "link"} {
            foreach below [Tree $entry] {
                lappend result $name/$below
            }
        }
    }
    return [lsort $result]
}

# Screenshot --
#     Saves a picture of the whole display, for a person to look at, when
#     ImageMagick is installed.
proc Screenshot {name} {
    if {[auto_execok import] ne ""} {
        catch {exec import -window root [file join [temporaryDirectory] $name.png]}
    }
}

proc Finish {} {
    # A program that a failed test left running is ended.
    foreach dir $::runs {
        if {![file exists $dir/status] && [file exists $dir/pid]} {
            catch {exec kill [string trim [ReadFile $dir/pid]]}
        }
    }
    FinishSuite
}

# ---------------------------------------------------------------------------
# The file dialog and the converters
# ---------------------------------------------------------------------------

# InstallScanconv --
#     Puts the built scanconv where the program looks for a converter.
# Arguments:
#     home  the home directory
#     path  where below it, philips/scanconv by default
# Results:
#     The installed program's path.
proc InstallScanconv {home {path .quenfit/philips/scanconv}} {
    set target $home/$path
    file mkdir [file dirname $target]
    file copy -force [file join [file dirname $::quengui] scanconv] $target
    file attributes $target -permissions 0755
    return $target
}

# InstallForgeset --
#     Puts the built forgeset where the program finds it, so that it can
#     tell which basis set fits the data.
# Arguments:
#     home  the home directory
# Results:
#     The installed program's path.
proc InstallForgeset {home} {
    set target $home/.quenfit/bin/forgeset
    file mkdir [file dirname $target]
    file copy -force [file join [file dirname $::quengui] forgeset] $target
    file attributes $target -permissions 0755
    return $target
}

# ChooseFile --
#     Answers the file dialog as a user who types a name (or a full path)
#     into its file field and presses OK.  Does not wait for what follows.
proc ChooseFile {run name} {
    SendAction $run [list apply {{name} {
        set box [.file subwidget fsbox]
        [$box subwidget file] configure -value $name
        [$box subwidget ok] invoke
    }} $name]
    after 100
}

# DoubleClickFile --
#     Double-clicks a name in the file dialog's list: with the real pointer
#     when xdotool is installed, else through the list's own binding.
# Results:
#     1 when the name was listed, else 0.
proc DoubleClickFile {run name} {
    set place [Remote $run [list apply {{name} {
        set box [.file subwidget fsbox]
        set listbox [[$box subwidget filelist] subwidget listbox]
        set index [lsearch -exact [$listbox get 0 end] $name]
        if {$index < 0} {
            return {}
        }
        $listbox see $index
        update idletasks
        lassign [$listbox bbox $index] x y
        list $listbox [expr {$x + 3}] [expr {$y + 3}] \
            [expr {[winfo rootx $listbox] + $x + 3}] \
            [expr {[winfo rooty $listbox] + $y + 3}]
    }} $name]]
    if {$place eq ""} {
        return 0
    }
    lassign $place listbox x y rootX rootY
    if {$::xdotool ne ""} {
        exec {*}$::xdotool mousemove $rootX $rootY click --repeat 2 \
            --delay 80 1
    } else {
        SendAction $run [list apply {{listbox x y} {
            foreach event {ButtonPress-1 ButtonRelease-1 ButtonPress-1
                    ButtonRelease-1} {
                event generate $listbox <$event> -x $x -y $y
            }
        }} $listbox $x $y]
    }
    after 100
    return 1
}

# FileDialogButton --
#     The path of a button of the file dialog: ok or cancel.
proc FileDialogButton {run name} {
    Remote $run [list apply {{name} {
        [.file subwidget fsbox] subwidget $name
    }} $name]
}

# PassControlPanel --
#     Waits for the control panel of a pass and leaves it through "Run
#     Quenfit", as a user who accepts the parameters as they are.
# Results:
#     1 when the panel came, else 0.
proc PassControlPanel {run} {
    if {![WaitForWindow $run .offerControl]} {
        return 0
    }
    Click $run .offerControl.fz.chooseme
    return 1
}

# ---------------------------------------------------------------------------
# What "Run Quenfit" needs
# ---------------------------------------------------------------------------

# InstallAnalysis --
#     Gives a home what an analysis needs once the control panel is left
#     through "Run Quenfit": a basis set, chosen in the profile's settings,
#     and an execution script.  The execution script is a stand-in that
#     runs nothing, so that the work directories of the passes stay as the
#     program leaves them; the end-to-end test of the analysis itself
#     installs the real one.  Call it after the profile's settings file is
#     written: it adds its line to it.
# Arguments:
#     home  the home directory
# Results:
#     None.
proc InstallAnalysis {home} {
    set q $home/.quenfit
    WriteFile $q/basis-sets/test.basis "basis\n"
    set script [WriteFile $q/execution-scripts/standard \
        "#!/bin/sh\n# The analysis is not run.\nexit 0\n"]
    file attributes $script -permissions 0755
    file mkdir $q/profiles/1
    set channel [open $q/profiles/1/gui-defaults a]
    puts $channel " i_basisPath ~/.quenfit/basis-sets/test.basis"
    close $channel
    return
}
