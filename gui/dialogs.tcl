# dialogs.tcl --
#
#     The dialog toolkit: every window of the program is opened, made modal
#     and closed by the procedures here, and every message to the user goes
#     through one of the message dialogs.  Dialogs are toplevels placed at a
#     fixed screen position; they take the focus and a grab, and each step of
#     showing or closing one is followed by a short settle pause that gives a
#     window manager time to map, raise and focus the window.  In every
#     dialog opened with MakeTopLevel, the Return key presses the button
#     named chooseme, the default button.
#
#     Owns the aGlobal keys i_message3Buttons, i_exitCommand, i_height,
#     i_width and i_textPath, the frame elements message3Buttons and
#     scrolledMessage2Buttons, and the settle-pause flags aSettle(N).

# SettlePause --
#     Processes events for aGlobal(i_windowWait) milliseconds.
# Arguments:
#     None.
# Results:
#     None.  Side effects: redraws, window-manager events and user input are
#     handled meanwhile; nested pauses each wait on a flag of their own.
proc SettlePause {} {
    global aGlobal aSettle
    set flag [incr aSettle(count)]
    set aSettle($flag) 0
    after $aGlobal(i_windowWait) [list set aSettle($flag) 1]
    vwait aSettle($flag)
    unset aSettle($flag)
    return
}

# MakeTopLevel --
#     Opens a dialog window: creates the toplevel, places it, gives it the
#     focus and a grab, and lowers the root window below it.
# Arguments:
#     path         window path of the new toplevel
#     borderWidth  border width of the toplevel
#     title        window title
#     geometry     screen position, "+60+80" unless the caller gives another
# Results:
#     None.  Side effects: the window is shown, focused and grabbed.
proc MakeTopLevel {path borderWidth title {geometry +60+80}} {
    # 1. The window and its title.
    toplevel $path -borderwidth $borderWidth
    wm title $path $title

    # 2. Position and size count as the user's choice, so that a window
    #    manager honours them; most callers set their own minimum size.
    wm positionfrom $path user
    wm sizefrom $path user
    wm minsize $path 600 500
    wm geometry $path $geometry

    # 3. to 5. Focus, stacking and grab, each given time to take effect.
    focus $path
    SettlePause
    raise $path
    SettlePause
    # The grab fails while the window is not viewable yet; the dialog then
    # simply is not modal, which is harmless.
    catch {grab $path}
    SettlePause

    # 6. The root window goes behind everything.
    lower .

    # Return presses the dialog's default button, once it has one.
    BindDefaultButton $path
    return
}

# BindDefaultButton --
#     Makes the Return key press the default button of a window: every
#     dialog that has a button named chooseme can be answered from the
#     keyboard.  The binding is on the window's own binding tag, which
#     every widget inside it carries, so the key works wherever the focus
#     is in the window.
# Arguments:
#     window  a toplevel (or the root window when a dialog borrows it)
# Results:
#     None.
proc BindDefaultButton {window} {
    foreach key {<Return> <KP_Enter>} {
        bind $window $key [list PressDefaultButton $window %W]
    }
    return
}

# PressDefaultButton --
#     Invokes the default button of a window: the first button named
#     chooseme below it that is placed and not disabled.  In a text box
#     that can be typed into, Return breaks the line instead.
# Arguments:
#     window  the toplevel
#     widget  the widget that had the focus
# Results:
#     None.
proc PressDefaultButton {window widget} {
    if {![winfo exists $widget] || ([winfo class $widget] eq "Text"
            && [$widget cget -state] eq "normal")} {
        return
    }
    set button [DefaultButton $window]
    if {$button ne ""} {
        $button invoke
    }
    return
}

# DefaultButton --
#     The first enabled button named chooseme in a toplevel that has been
#     placed in it (packed or gridded), not looking into other toplevels
#     inside it.
# Arguments:
#     window  the toplevel
# Results:
#     The button's path, or "" when there is none.
proc DefaultButton {window} {
    set queue [winfo children $window]
    while {[llength $queue] > 0} {
        set queue [lassign $queue candidate]
        if {[winfo toplevel $candidate] ne [winfo toplevel $window]} {
            continue
        }
        if {[winfo name $candidate] eq "chooseme"
                && [winfo class $candidate] eq "Button"
                && [winfo manager $candidate] ne ""
                && [$candidate cget -state] ne "disabled"} {
            return $candidate
        }
        lappend queue {*}[winfo children $candidate]
    }
    return ""
}

# JustifyAnchor --
#     Where a block of text with the given justification stands in the
#     space it is given: a left-justified text at the left edge, a
#     right-justified one at the right edge.
# Arguments:
#     justify  left, center or right
# Results:
#     The anchor: w, center or e.
proc JustifyAnchor {justify} {
    switch -- $justify {
        left {
            return w
        }
        right {
            return e
        }
    }
    return center
}

# DestroyWindowElaborately --
#     Closes a dialog and hands the focus, the grab and the top of the
#     stacking order back to the window that had them before.
# Arguments:
#     window     the dialog to close
#     oldWindow  the window to return to; skipped when it does not exist
# Results:
#     None.  Side effects: the window and its children are destroyed.
proc DestroyWindowElaborately {window {oldWindow .}} {
    # 1. Both windows are tested once, before anything changes.
    set windowExists [winfo exists $window]
    set oldWindowExists [winfo exists $oldWindow]

    # 2. to 5. Window-manager and grab failures are of no consequence here:
    #    each step is tried and its failure ignored.
    if {$windowExists} {
        catch {grab release $window}
        SettlePause
    }
    if {$oldWindowExists} {
        catch {focus $oldWindow}
        SettlePause
    }
    if {$windowExists} {
        catch {destroy $window}
        SettlePause
    }
    if {$oldWindowExists} {
        catch {raise $oldWindow}
        catch {grab $oldWindow}
        catch {raise $oldWindow}
        SettlePause
    }
    return
}

# IgnoreCloseRequest --
#     Makes the window manager's close button of a dialog do nothing but
#     ring the bell.  Used by dialogs that wait for one of their buttons to
#     write an answer: closing them otherwise would leave the program
#     waiting for an answer that can no longer come.
# Arguments:
#     window  the dialog
# Results:
#     None.
proc IgnoreCloseRequest {window} {
    wm protocol $window WM_DELETE_WINDOW [list bell -displayof $window]
    return
}

# Message3Buttons --
#     Shows a message with a question below it and one to three answer
#     buttons, and waits for one to be pressed.
# Arguments:
#     title          window title
#     nButtons       number of buttons, 1 to 3
#     oldWindow      window to return to when the dialog closes
#     text           the message
#     textJustify    justification of the message
#     secondText     the question and instructions below the message
#     secondJustify  justification of the second text
#     button1Text, button1Name, button2Text, button2Name, button3Text,
#     button3Name    texts and widget names of the buttons; a name of
#                    chooseme or quit gives the default or danger look
# Results:
#     aGlobal(i_message3Buttons) holds the number of the pressed button.
proc Message3Buttons {title nButtons oldWindow text textJustify secondText \
        secondJustify button1Text {button1Name chooseme} {button2Text ""} \
        {button2Name quit} {button3Text ""} {button3Name quit}} {
    global aGlobal frame

    # 1. The window, with the old window placed right below it.
    set w .message3Buttons
    set frame(message3Buttons) $w
    MakeTopLevel $w 10 $title
    wm minsize $w 716 197
    IgnoreCloseRequest $w
    if {[winfo exists $oldWindow]} {
        catch {lower $oldWindow $w}
    }

    # 2. and 3. The message and the question.
    #    Each text stands at the edge of its justification in the width it
    #    fills.
    #    Both fit on the screen, whatever their length.
    message $w.message -text $text -aspect 1000 -borderwidth 10 \
        -justify $textJustify -anchor [JustifyAnchor $textJustify]
    FitMessageWidth $w.message 60 40
    pack $w.message -side top -fill both -expand 1 -anchor w
    label $w.question -text $secondText -justify $secondJustify \
        -wraplength [expr {min(2000, [winfo screenwidth $w] - 120)}] \
        -anchor [JustifyAnchor $secondJustify]
    pack $w.question -side top -fill both -expand 1 -anchor w -pady 30

    # 4. The buttons.  Each sits in a frame of its own, so that two buttons
    #    may carry the same name (both danger buttons, for instance).
    set texts [list $button1Text $button2Text $button3Text]
    set names [list $button1Name $button2Name $button3Name]
    set buttons {}
    for {set i 1} {$i <= $nButtons} {incr i} {
        frame $w.button$i
        set button $w.button$i.[lindex $names [expr {$i - 1}]]
        button $button -text [lindex $texts [expr {$i - 1}]] \
            -command [list set aGlobal(i_message3Buttons) $i]
        pack $button
        lappend buttons $w.button$i
    }

    # 5. Placement.
    switch -- $nButtons {
        1 {
            pack $w.button1 -side top
        }
        2 {
            pack $w.button1 -side left
            pack $w.button2 -side right
        }
        default {
            pack $w.button1 -side left
            pack $w.button2 -side left -padx 40
            pack $w.button3 -side right
        }
    }

    # 6. and 7. Wait for the answer, then close.
    set aGlobal(i_message3Buttons) 0
    vwait aGlobal(i_message3Buttons)
    DestroyWindowElaborately $w $oldWindow
    return
}

# OpenMessageWindow --
#     Opens the window of a two-button message: a toplevel of its own, or a
#     frame borrowed from the root window.
# Arguments:
#     w          window path of the dialog
#     title      window title
#     minWidth, minHeight   minimum size of the window
#     useRoot    1: fill the root window instead of opening a toplevel
# Results:
#     None.
proc OpenMessageWindow {w title minWidth minHeight useRoot} {
    if {$useRoot == 1} {
        wm minsize . $minWidth $minHeight
        catch {focus .}
        catch {raise .}
        catch {grab .}
        catch {raise .}
        wm title . $title
        frame $w -borderwidth 10
        pack $w -fill both -expand 1
        BindDefaultButton .
    } else {
        MakeTopLevel $w 10 $title
        wm minsize $w $minWidth $minHeight
    }
    return
}

# CloseAndRun --
#     The action of the second button of a two-button message: closes the
#     message, then runs the exit command at global level.
# Arguments:
#     w            the message window
#     oldWindow    the window to return to
#     exitScript   the exit command
# Results:
#     None.  The exit command runs to its end before this returns.
proc CloseAndRun {w oldWindow exitScript} {
    DestroyWindowElaborately $w $oldWindow
    uplevel #0 $exitScript
    return
}

# AddMessageButtons --
#     Adds the default button and, for two buttons, the danger button to a
#     two-button message, and packs them.
# Arguments:
#     w            the message window
#     nButtons     1 or 2
#     oldWindow    the window to return to
#     exitScript   command run by the second button after closing
#     button1Text, button1Name, button2Text, button2Name
# Results:
#     None.
proc AddMessageButtons {w nButtons oldWindow exitScript button1Text \
        button1Name button2Text button2Name} {
    global aGlobal
    button $w.$button1Name -text $button1Text \
        -command [list DestroyWindowElaborately $w $oldWindow]
    if {$nButtons == 2} {
        set aGlobal(i_exitCommand) $exitScript
        button $w.$button2Name -text $button2Text \
            -command [list CloseAndRun $w $oldWindow $exitScript]
        pack $w.$button1Name -side left
        pack $w.$button2Name -side right
    } else {
        pack $w.$button1Name -side top
    }
    return
}

# FitMessageWidth --
#     Keeps a message widget narrow enough for its window to fit on the
#     screen: a long text that the message's aspect ratio would spread
#     wider is wrapped at the widest width that fits.
# Arguments:
#     message  the message widget
#     xOffset  the window's distance from the screen's left edge
#     margin   the room the window needs beside the message, in pixels
# Results:
#     None.
proc FitMessageWidth {message xOffset margin} {
    set limit [expr {[winfo screenwidth $message] - $xOffset - $margin}]
    if {[winfo reqwidth $message] > $limit} {
        # The line length leaves out the message's own border and padding.
        set inner [expr {2 * ([$message cget -borderwidth] + 10)}]
        $message configure -width [expr {$limit - $inner}]
    }
    return
}

# Message2Buttons --
#     Shows a short message with one or two buttons and returns when it is
#     gone.  The first button only closes the message; the second closes it
#     and runs the exit command.  If the exit command comes back (the user
#     chose to stay), the caller goes on as after the first button.
# Arguments:
#     title        window title
#     justify      justification of the text
#     text         the message
#     button1Text  text of the default button
#     nButtons     1 or 2
#     oldWindow    window to return to, "." by default
#     exitScript   command of the second button, ExitQuery by default
#     useRoot      1: show the message inside the root window
#     button2Text  text of the second button, "Abort Quengui" by default
# Results:
#     None.
proc Message2Buttons {title justify text button1Text nButtons \
        {oldWindow .} {exitScript ExitQuery} {useRoot 0} \
        {button2Text "Abort Quengui"}} {
    global aGlobal

    # 1. The window.
    set w .message2Buttons
    OpenMessageWindow $w $title 480 165 $useRoot

    # 2. The text, as wide as the screen allows at most.
    message $w.message -text $text -aspect 1000 -borderwidth 10 \
        -justify $justify
    FitMessageWidth $w.message 60 60
    pack $w.message -side top -anchor [JustifyAnchor $justify]

    # 3. and 4. The buttons.
    AddMessageButtons $w $nButtons $oldWindow $exitScript $button1Text \
        chooseme $button2Text quit

    # 5. and 6. Wait until the message is gone.
    tkwait window $w
    if {$useRoot == 1} {
        wm title . $aGlobal(i_defaultRootWindowTitle)
    }
    return
}

# ScrolledMessage2Buttons --
#     As Message2Buttons, for a long text shown in a scrolled, read-only
#     text box.  The second button always reads "Abort Quengui".
# Arguments:
#     title, justify (not used), text, button1Text, nButtons, oldWindow,
#     exitScript, useRoot   as for Message2Buttons
#     button1Name, button2Name   widget names of the two buttons
# Results:
#     None.  aGlobal(i_textPath) holds the path of the text widget.
proc ScrolledMessage2Buttons {title justify text button1Text nButtons \
        {oldWindow .} {exitScript ExitQuery} {useRoot 0} \
        {button1Name chooseme} {button2Name quit}} {
    global aGlobal frame

    set w .scrolledMessage2Buttons
    set frame(scrolledMessage2Buttons) $w
    OpenMessageWindow $w $title 551 260 $useRoot

    # The text box, as large as the text within limits.
    SizeBox $text 2 30 0 35 120 0
    set textPath [ScrolledText $w.tbox -height $aGlobal(i_height) \
        -width $aGlobal(i_width) -wrap word]
    pack $w.tbox -side top -fill both -expand 1
    set aGlobal(i_textPath) $textPath
    $textPath insert end $text
    $textPath configure -state disabled

    AddMessageButtons $w $nButtons $oldWindow $exitScript $button1Text \
        $button1Name "Abort Quengui" $button2Name

    tkwait window $w
    if {$useRoot == 1} {
        wm title . $aGlobal(i_defaultRootWindowTitle)
    }
    return
}

# SizeBox --
#     Computes the size of a text box for a text: one line per line of the
#     text and the width of its longest line, each plus an extra and kept
#     within limits.
# Arguments:
#     text                           the text
#     minLines, maxLines, extraLines limits and extra for the height
#     minWidth, maxWidth, extraWidth limits and extra for the width
# Results:
#     None.  Side effects: aGlobal(i_height) and aGlobal(i_width).
proc SizeBox {text minLines maxLines extraLines minWidth maxWidth \
        extraWidth} {
    global aGlobal

    # 1. and 2. Count lines and measure them; trailing blanks do not count.
    #    An empty text has no lines at all.
    set width 0
    set lines $extraLines
    foreach piece [split $text \n] {
        incr lines
        set length [string length [string trimright $piece]]
        if {$length > $width} {
            set width $length
        }
    }

    # 3. and 4. Height and width within their limits.
    set aGlobal(i_height) [WithinLimits $lines $minLines $maxLines]
    set aGlobal(i_width) \
        [WithinLimits [expr {$width + $extraWidth}] $minWidth $maxWidth]
    return
}

# WithinLimits --
#     A number raised to a minimum or else lowered to a maximum.
# Arguments:
#     value, minimum, maximum   numbers
# Results:
#     The limited number.
proc WithinLimits {value minimum maximum} {
    if {$value < $minimum} {
        return $minimum
    }
    if {$value > $maximum} {
        return $maximum
    }
    return $value
}

# ScrolledText --
#     Creates a text widget with a horizontal and a vertical scroll bar.
# Arguments:
#     path   path of the frame that holds them
#     args   options for the text widget
# Results:
#     The path of the text widget, path.text.
proc ScrolledText {path args} {
    # 1. The frame, the text and its two scroll bars, linked both ways.
    frame $path
    text $path.text {*}$args \
        -xscrollcommand [list $path.xscroll set] \
        -yscrollcommand [list $path.yscroll set]
    scrollbar $path.xscroll -orient horizontal \
        -command [list $path.text xview]
    scrollbar $path.yscroll -orient vertical \
        -command [list $path.text yview]

    # 2. The grid: the text takes all extra space.
    grid $path.text -row 0 -column 0 -sticky nsew
    grid $path.yscroll -row 0 -column 1 -sticky nsew
    grid $path.xscroll -row 1 -column 0 -sticky nsew
    grid rowconfigure $path 0 -weight 1
    grid columnconfigure $path 0 -weight 1
    return $path.text
}

# XFill --
#     The width of the screen that a window leaves free.
# Arguments:
#     window  the window
# Results:
#     The screen width minus the window's width in pixels, at least 0.
proc XFill {window} {
    set fill [expr {[winfo screenwidth $window] - [winfo width $window]}]
    if {$fill < 0} {
        set fill 0
    }
    return $fill
}

# ErrorExit --
#     Ends the program after an unexpected failure of a file or directory
#     operation: reports the failure on standard error and in an "Abort"
#     message, then leaves without saving the settings.
# Arguments:
#     message  the system's error message
# Results:
#     Does not return; the process ends with status 1.
proc ErrorExit {message} {
    global errorInfo

    # 1. The report on standard error.
    puts stderr " "
    puts stderr "*** Aborting on fatal error ***"
    puts stderr $message
    puts stderr "*** Error Trace ***"
    if {[info exists errorInfo]} {
        puts stderr $errorInfo
    } else {
        puts stderr ""
    }

    # 2. The message to the user.
    Message2Buttons Abort left "    Aborting on fatal Linux error\nwith the\
        following error message:\n\n$message" OK 1

    # 3. Nothing is saved; a fatal error must not report success.
    ExitDelete 1
}

# ---------------------------------------------------------------------------
# File selector
#
#     The one way in which the user picks an input file: an instructions
#     window on the left and Tix's extended file-selection dialog ".file" on
#     the right.  Owns the aGlobal keys i_fileSelect and i_fileSelectAnswer
#     and the frame element fileSelector.
# ---------------------------------------------------------------------------

# FileSelector --
#     Lets the user choose a file and waits until one is chosen.  Cancel
#     does not cancel: it opens the exit dialog, unless the caller can go
#     on without a file.
# Arguments:
#     title         title of the file dialog
#     text          the caller's instructions
#     firstTime     1: explain the directory tree when the remembered
#                   directory does not exist
#     directoryKey  the guiDefaults key of the starting directory
#     instructions  1: show the two-step usage instructions
#     patterns      file-name patterns of the filter, separated by blanks
#     args          options: "-cancel WORD" makes Cancel (and closing the
#                   dialog) end the choice with the answer WORD; "-button
#                   {TEXT WORD}" adds a button TEXT below OK and Cancel
#                   that ends the choice with the answer WORD (a word that
#                   can name a widget)
# Results:
#     "" when a file was chosen: aGlobal(i_fileSelect) holds its absolute
#     path; otherwise the answer word of the button pressed.
proc FileSelector {title text firstTime directoryKey instructions patterns \
        args} {
    global aGlobal guiDefaults frame
    set cancelWord ""
    set buttons {}
    foreach {option value} $args {
        switch -- $option {
            -cancel {
                set cancelWord $value
            }
            -button {
                lappend buttons $value
            }
            default {
                error "unknown option \"$option\""
            }
        }
    }

    # 1. and 2. The window to return to, and no grab on the root window.
    set focusWindow [focus -displayof .]
    # There may be no grab to release.
    catch {grab release .}

    # 3. The instructions window.
    set w .fileSelector
    set frame(fileSelector) $w
    MakeTopLevel $w 10 Instructions
    wm minsize $w 420 236
    # The file dialog holds the answer; closing this window alone would
    # only hide the instructions.
    IgnoreCloseRequest $w

    # 4. The caller's text.
    label $w.text -text $text -justify left -wraplength 400 -borderwidth 10
    pack $w.text -side top

    # 5. The first-time note.
    set directory ""
    if {[info exists guiDefaults($directoryKey)]
            && [file isdirectory $guiDefaults($directoryKey)]} {
        set directory $guiDefaults($directoryKey)
    }
    if {$firstTime == 1 && $directory eq ""} {
        message $w.firstTime -aspect 1000 -justify left -text "\n\n     (\
            This first time, you will have to \nnavigate through the\
            directory tree \nto find your file.  The next time, \nthe tree\
            will start in the directory \nwhere this file is. )"
        pack $w.firstTime -side top -anchor w
    }

    # 6. The usage instructions.
    if {$instructions == 1} {
        message $w.instructions -aspect 1000 -justify left -borderwidth 10 \
            -text "\n\n      Instructions:\n(1) Click on each sub-directory\
            and press \"Enter\";\n(2) Double-click on your data file."
        pack $w.instructions -side top -anchor w
    }

    # 7. The file dialog is the modal one.
    # The grab may already be gone.
    catch {grab release $w}

    # 8. The file dialog and its file-selection box.
    set dialog .file
    if {[winfo exists $dialog]} {
        destroy $dialog
    }
    set aGlobal(i_fileSelect) ""
    set aGlobal(i_fileSelectAnswer) ""
    # The toolkit's grey scheme draws the lists in the colour of their
    # selection, and the chosen directory's name in that colour too: white
    # lists with black text keep the selection visible.
    option add *file.fsbox*TixHList.background white
    option add *file.fsbox*TixHList.selectForeground black
    option add *file.fsbox*Listbox.background white
    tixExFileSelectDialog $dialog -title $title -command SetArrayGFileSelect
    set box [$dialog subwidget fsbox]
    set cancelScript FileSelectorCancel
    if {$cancelWord ne ""} {
        set cancelScript [list FileSelectorAnswer $cancelWord]
    }
    [$box subwidget cancel] configure -command $cancelScript \
        -activebackground $guiDefaults(i_colorDanger)
    # The caller's buttons stand below Cancel, as wide as it.
    set below [$box subwidget cancel]
    foreach button $buttons {
        lassign $button buttonText word
        set path [winfo parent $below].$word
        button $path -text $buttonText \
            -command [list FileSelectorAnswer $word]
        pack $path -after $below -side top -fill x -padx 6 -pady 3
        set below $path
    }
    [$box subwidget ok] configure -command [list FileSelectorOk $box] \
        -background $guiDefaults(i_colorFollowMe) \
        -activebackground $guiDefaults(i_colorActiveFollowMe)
    [$box subwidget file] configure -command [list FileSelectorEntered $box]
    $box configure -pattern $patterns \
        -filetypes [list [list * "*  -- all files"]]
    if {$directory ne ""} {
        $box configure -directory $directory
    }
    # Closing the dialog through the window manager means Cancel: the wait
    # below must not go on for an answer that can no longer come.
    wm protocol $dialog WM_DELETE_WINDOW $cancelScript

    # 9. Show the dialog, modal, with the typing in its file field.
    wm positionfrom $dialog user
    wm sizefrom $dialog user
    $dialog popup
    SettlePause
    focus [[$box subwidget file] subwidget entry]
    # The grab fails while the window is not viewable yet; the dialog is
    # then simply not modal.
    catch {grab $dialog}
    SettlePause

    # 10. To the right of the instructions.
    update idletasks
    set geometry [FileDialogGeometry [winfo width $w] [XFill $w] \
        [winfo screenheight $w] $aGlobal(i_xRootOffset)]
    wm geometry $dialog $geometry
    # The directory tree gets two fifths of the room beside the buttons,
    # so that deep paths show without scrolling.
    scan $geometry %d width
    set panes [winfo parent [winfo parent [$box subwidget dirlist]]]
    $panes paneconfigure 1 -size [expr {max(160, ($width - 140) * 2 / 5)}]
    SettlePause

    # 11. The instructions stay in sight.
    raise $w

    # 12. Wait for the choice or another answer.  A choice made during a
    #     settle pause above has been stored already.
    while {$aGlobal(i_fileSelect) eq ""
            && $aGlobal(i_fileSelectAnswer) eq ""} {
        vwait aGlobal(i_fileSelect)
    }
    set answer $aGlobal(i_fileSelectAnswer)

    # 13. Close both windows and give the stacking back.
    destroy $dialog
    DestroyWindowElaborately $w .
    if {$focusWindow ne "" && [winfo exists $focusWindow]} {
        # A window manager may refuse to restack.
        catch {lower . [winfo toplevel $focusWindow]}
    }
    return $answer
}

# FileDialogGeometry --
#     Where the file dialog goes: right of the instructions window, as wide
#     as the screen leaves (at least 300, at most 1000 pixels), at most 750
#     pixels high.
# Arguments:
#     instructionsWidth  the instructions window's width
#     freeWidth          the screen width that the instructions window
#                        leaves free (XFill)
#     screenHeight       the screen height
#     xOffset            aGlobal(i_xRootOffset)
# Results:
#     A geometry "WIDTHxHEIGHT+X+80".
proc FileDialogGeometry {instructionsWidth freeWidth screenHeight xOffset} {
    set x [expr {$instructionsWidth + $xOffset + 10}]
    set width [expr {min($freeWidth - 120, 1000)}]
    if {$width < 300} {
        set width 300
    }
    set height [expr {min($screenHeight - 180, 750)}]
    return ${width}x${height}+${x}+80
}

# FileSelectorAbsolute --
#     The absolute form of a path typed or chosen in the file dialog.  A
#     relative name is joined as "dir/name", so that a name beginning with
#     "~" is never taken for a home directory.
# Arguments:
#     directory  the dialog's directory
#     name       the name or path
# Results:
#     The absolute path, with "." and ".." resolved.
proc FileSelectorAbsolute {directory name} {
    if {[string index $name 0] ne "/"} {
        set name [string trimright $directory /]/$name
    }
    return [file normalize $name]
}

# FileSelectorOk --
#     The OK button (and Return in the file field) of the file dialog.  A
#     name that is an existing file is chosen as it is, whatever characters
#     it holds (brackets and braces too, which the toolkit alone would take
#     for a filter pattern); a directory is opened; a pattern becomes the
#     filter; any other name is chosen, and the caller finds out whether it
#     is usable.
# Arguments:
#     box  the dialog's file-selection box
# Results:
#     None.
proc FileSelectorOk {box} {
    set directory [$box cget -directory]
    set typed [[$box subwidget file] subwidget entry get]
    set value [string trim $typed]
    if {$value eq ""} {
        set value [$box cget -pattern]
    }

    # 1. The name as typed, then without its surrounding blanks.
    foreach name [list $typed $value] {
        if {$name eq ""} {
            continue
        }
        set path [FileSelectorAbsolute $directory $name]
        if {[file isfile $path]} {
            SetArrayGFileSelect $path
            return
        }
        if {[file isdirectory $path]} {
            # The directory tree lists the subdirectories of a directory
            # only when it is not in the tree yet.
            set tree [[$box subwidget dirlist] subwidget hlist]
            if {[$tree info exists $path]} {
                $tree delete entry $path
            }
            $box configure -directory $path
            return
        }
    }

    # 2. A pattern filters the list.
    if {[regexp {[][*?\{]} $value]} {
        $box configure -pattern $value
        $box filter
        return
    }

    # 3. A name that is no file yet.
    SetArrayGFileSelect [FileSelectorAbsolute $directory $value]
    return
}

# FileSelectorEntered --
#     The file field's command: Return in it acts as the OK button.
# Arguments:
#     box   the dialog's file-selection box
#     args  the toolkit's value, not used
# Results:
#     None.
proc FileSelectorEntered {box args} {
    if {[tixEvent type] eq "<Return>"} {
        FileSelectorOk $box
    }
    return
}

# FileSelectorCancel --
#     The file dialog's Cancel button: the exit dialog.  When the user stays,
#     the file dialog is modal again and still waits for a file.
# Arguments:
#     None.
# Results:
#     None.
proc FileSelectorCancel {} {
    ExitQuery
    if {[winfo exists .file]} {
        raise .file
        # The dialog may be unmapped for a moment.
        catch {grab .file}
    }
    return
}

# FileSelectorAnswer --
#     A button of the file dialog that ends the choice without a file.
# Arguments:
#     word  the answer FileSelector returns
# Results:
#     None.  Side effects: aGlobal(i_fileSelectAnswer), and the file
#     selector's wait ends.
proc FileSelectorAnswer {word} {
    global aGlobal
    set aGlobal(i_fileSelectAnswer) $word
    set aGlobal(i_fileSelect) ""
    return
}

# SetArrayGFileSelect --
#     Stores the path of the chosen file: the file dialog's command.  A
#     path with a control character is refused with a message, and the
#     dialog goes on waiting: the path would be written into the files of
#     lines that the analysis reads (RefuseName).
# Arguments:
#     path  the chosen file's path; a relative one is taken relative to the
#           working directory
# Results:
#     None.  Side effect: aGlobal(i_fileSelect).
proc SetArrayGFileSelect {path} {
    global aGlobal
    if {[string index $path 0] ne "/"} {
        set path [pwd]/$path
    }
    if {[RefuseName $path "file you chose" "Rename the file (or the\
            directory that holds it) so that its name holds no such\
            character, then click on \"OK\" and choose it again."\
            .file]} {
        return
    }
    set aGlobal(i_fileSelect) $path
    return
}
