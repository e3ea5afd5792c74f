# helpers.tcl --
#
#     Shared set-up of the GUI test suites.  Each suite runs in its own
#     tclsh with Tk and Tix, on the display of the test run.  This file
#     loads every procedure of the GUI script (without running the
#     start-up), gives the suites a fresh temporary HOME, and provides the
#     means to answer dialogs from timer callbacks: find a window by path or
#     title, invoke a button by its text, type into an entry, read what a
#     window says.  Code that ends the process (the exit paths) is run in a
#     child interpreter process by RunChild, which reports its exit status.
#
#     Environment: QUENGUI_GUI_DIR, the directory of the generated
#     procs.tcl and toplevel.tcl.

source [file join [file dirname [file dirname [file normalize [info script]]]] \
    support common.tcl]
package require Tk
package require Tix

set ::testHelpers [file normalize [info script]]
set ::guiDir $env(QUENGUI_GUI_DIR)
source [file join $::guiDir procs.tcl]

# Dialog answers come within this many milliseconds, or the test fails.
set ::answerTimeout 8000

# ---------------------------------------------------------------------------
# Temporary homes and the program's start-up
# ---------------------------------------------------------------------------

# MakeHome --
#     Creates an empty temporary home directory and makes it HOME.
# Arguments:
#     None.
# Results:
#     The path of the new directory.
proc MakeHome {} {
    set home [TemporaryDirectory home]
    set ::env(HOME) $home
    return $home
}

# StartUpScript --
#     The program's top-level start-up commands without the per-analysis
#     loop, which is the last command.
# Arguments:
#     None.
# Results:
#     The script text.
proc StartUpScript {} {
    set text [ReadFile [file join $::guiDir toplevel.tcl]]
    set loop [string last "\nwhile 1 " $text]
    return [string range $text 0 $loop]
}

# StartProgram --
#     Runs the program's start-up with a home directory, as the program
#     does before its first pass: constants, per-user directory, profile,
#     settings and option database.
# Arguments:
#     home  the home directory to use
# Results:
#     None.
proc StartProgram {home} {
    set ::env(HOME) $home
    uplevel #0 [StartUpScript]
    return
}

# InstallForgeset --
#     Puts the built forgeset and the spin-system table where the program
#     finds them in its per-user directory.
# Arguments:
#     None.
# Results:
#     The installed program's path.
proc InstallForgeset {} {
    set top $::aGlobal(i_writeAccessDirectory)
    set source [file dirname [file dirname [file dirname $::testHelpers]]]
    file mkdir $top/bin $top/forgeset
    file copy -force [file dirname $::guiDir]/bin/forgeset $top/bin/forgeset
    file copy -force $source/data/spin-systems.json \
        $top/forgeset/spin-systems.json
    return $top/bin/forgeset
}

# BasisHeader --
#     The text of a basis file that holds only its header: what forgeset
#     reads to tell what the set was made for.
# Arguments:
#     hzpppm    spectrometer frequency, MHz
#     sequence  sequence word
#     echot     echo time, ms
# Results:
#     The text.
proc BasisHeader {hzpppm sequence echot} {
    return "QUENFIT-BASIS 1\nhzpppm $hzpppm\nsequence\
        $sequence\nechot $echot\ncomponents 0\n"
}

# ---------------------------------------------------------------------------
# Finding and answering windows
# ---------------------------------------------------------------------------

# Descendants --
#     A window and all windows below it, depth first.
proc Descendants {window} {
    set result [list $window]
    foreach child [winfo children $window] {
        lappend result {*}[Descendants $child]
    }
    return $result
}

# FindWindow --
#     A window by its path or, among the toplevels, by its title.
# Arguments:
#     pathOrTitle  a window path (begins with ".") or a title
# Results:
#     The window's path, or "" when there is none.
proc FindWindow {pathOrTitle} {
    if {[string index $pathOrTitle 0] eq "."} {
        if {[winfo exists $pathOrTitle]} {
            return $pathOrTitle
        }
        return ""
    }
    foreach window [Descendants .] {
        if {[winfo toplevel $window] eq $window
                && [wm title $window] eq $pathOrTitle} {
            return $window
        }
    }
    return ""
}

# FindButton --
#     The first button below a window whose text is the given one.
# Results:
#     The button's path, or "" when there is none.
proc FindButton {window text} {
    foreach candidate [Descendants $window] {
        if {[winfo class $candidate] eq "Button"
                && [$candidate cget -text] eq $text} {
            return $candidate
        }
    }
    return ""
}

# ButtonTexts --
#     The texts of all buttons below a window, in creation order.
proc ButtonTexts {window} {
    set texts {}
    foreach candidate [Descendants $window] {
        if {[winfo class $candidate] eq "Button"} {
            lappend texts [$candidate cget -text]
        }
    }
    return $texts
}

# WindowTexts --
#     What a window says: the texts of its messages and labels, and the
#     contents of its text widgets, in creation order.
proc WindowTexts {window} {
    set texts {}
    foreach candidate [Descendants $window] {
        switch -- [winfo class $candidate] {
            Message - Label {
                lappend texts [$candidate cget -text]
            }
            Text {
                lappend texts [$candidate get 1.0 end-1c]
            }
        }
    }
    return $texts
}

# WhenShown --
#     Runs a script as soon as a window is shown, from a timer callback, so
#     that a test can answer the dialog that its body is waiting in.  The
#     script is run with the window's path appended.  When the window does
#     not come in time, ::answerLog records a TIMEOUT and every open dialog
#     is torn down, so that the waiting body ends and the test fails.
# Arguments:
#     pathOrTitle  what FindWindow takes
#     script       command prefix to run
# Results:
#     None.
proc WhenShown {pathOrTitle script} {
    set deadline [expr {[clock milliseconds] + $::answerTimeout}]
    after 10 [list PollShown $pathOrTitle $script $deadline]
    return
}

proc PollShown {pathOrTitle script deadline} {
    set window [FindWindow $pathOrTitle]
    if {$window ne "" && [winfo ismapped $window] && [DialogWaiting]} {
        after idle [list AnswerNow $window $script]
        return
    }
    if {[clock milliseconds] > $deadline} {
        lappend ::answerLog [list TIMEOUT $pathOrTitle]
        TearDownDialogs
        return
    }
    after 20 [list PollShown $pathOrTitle $script $deadline]
}

proc AnswerNow {window script} {
    if {[catch {uplevel #0 [linsert $script end $window]} message]} {
        lappend ::answerLog [list ERROR $message]
        TearDownDialogs
    }
}

# TearDownDialogs --
#     Ends every open dialog and every wait for an answer.
proc TearDownDialogs {} {
    global aGlobal
    foreach child [winfo children .] {
        if {[winfo toplevel $child] eq $child} {
            catch {destroy $child}
        }
    }
    foreach key {i_message3Buttons i_ok i_fileSelect} {
        set aGlobal($key) TIMEOUT
    }
}

# Press --
#     Invokes a window's button by its text; recorded in ::answerLog.
# Arguments:
#     text    the button's text
#     window  the window (appended by WhenShown)
proc Press {text window} {
    set button [FindButton $window $text]
    if {$button eq ""} {
        error "no button \"$text\" in $window: [ButtonTexts $window]"
    }
    lappend ::answerLog [list $window $text]
    $button invoke
}

# Record --
#     Records what a window looks like in ::seen($window): title, texts and
#     button texts.
proc Record {window} {
    set ::seen($window) [list [wm title [winfo toplevel $window]] \
        [WindowTexts $window] [ButtonTexts $window]]
}

# RecordAndPress --
#     Records the window, then presses the button with the given text.
proc RecordAndPress {text window} {
    Record $window
    Press $text $window
}

# TypeInto --
#     Replaces the text of the first entry below a window.
proc TypeInto {text window} {
    foreach candidate [Descendants $window] {
        if {[winfo class $candidate] eq "Entry"} {
            $candidate delete 0 end
            $candidate insert 0 $text
            return
        }
    }
    error "no entry in $window"
}

# ResetAnswers --
#     Forgets what earlier tests recorded.
proc ResetAnswers {} {
    set ::answerLog {}
    array unset ::seen
}

# ---------------------------------------------------------------------------
# Child processes
# ---------------------------------------------------------------------------

# RunChild --
#     Runs a script in a child tclsh that has Tk, Tix and every procedure of
#     the GUI script, with HOME set to the given directory.  For the code
#     that ends the process.
# Arguments:
#     home    HOME of the child
#     script  the script; it may use the helpers of this file
# Results:
#     A list: exit status, standard output, standard error.
proc RunChild {home script} {
    set path [file join [tcltest::temporaryDirectory] child[pid].tcl]
    # A child that waits for a window that never comes ends by itself.
    set watchdog "after 30000 {puts stderr {child timed out}; exit 98}"
    WriteFile $path "source [list $::testHelpers]\n$watchdog\n$script\nexit 0\n"
    set command [list env HOME=$home QUENGUI_GUI_DIR=$::guiDir \
        [info nameofexecutable] $path]
    set out [file join [tcltest::temporaryDirectory] child[pid].out]
    set err [file join [tcltest::temporaryDirectory] child[pid].err]
    set status 0
    if {[catch {exec {*}$command >$out 2>$err} message options]} {
        set code [dict get $options -errorcode]
        if {[lindex $code 0] eq "CHILDSTATUS"} {
            set status [lindex $code 2]
        } else {
            set status [list $code]
        }
    }
    set result [list $status [ReadFile $out] [ReadFile $err]]
    file delete $path $out $err
    return $result
}

# Report --
#     Prints a value on one line of standard output, whatever it holds, for
#     the parent of a child process to read with Reports.
proc Report {value} {
    puts [binary encode base64 [encoding convertto utf-8 $value]]
    flush stdout
}

# Reports --
#     The values a child printed with Report, in order.
proc Reports {out} {
    set values {}
    foreach line [split [string trim $out] \n] {
        lappend values [encoding convertfrom utf-8 \
            [binary decode base64 $line]]
    }
    return $values
}

# Finish --
#     Ends the suite.
proc Finish {} {
    FinishSuite
}
