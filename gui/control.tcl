
# ---------------------------------------------------------------------------
# Namelist editor and validator
#
#     The control panel's "View/Edit Control Parameters": every control
#     parameter shown as one namelist line, exactly as it would go into the
#     control file, editable freely.  When the user accepts the text, a
#     line-by-line check either points at the first faulty line (message
#     and highlight) or replaces aControl by what the text says.  Nothing
#     of the text is applied before the whole text passes.
#
#     Owns the aGlobal keys i_namelistBodyTry, i_errorTag and i_errorLine
#     and the frame element editAControl.
# ---------------------------------------------------------------------------

# Line2Index --
#     The aControl key of a namelist line: the text up to and including its
#     first "=", without any white space, in lower case.
# Arguments:
#     line   the line
#     equal  the position of its first "="
# Results:
#     The key, for example ppmst= for "  PPMST = 4.2".
proc Line2Index {line equal} {
    return [string tolower [NoWhitespace [string range $line 0 $equal]]]
}

# EditAControlOk --
#     The editor's "OK": takes the whole text and checks it.
# Arguments:
#     textPath  the editor's text widget
# Results:
#     None.
proc EditAControlOk {textPath} {
    global aGlobal
    set aGlobal(i_namelistBodyTry) [$textPath get 1.0 end-1c]
    CheckNamelistBodyTry
    return
}

# EditAControlRestore --
#     The editor's "Restore": the text as it was when the editor opened.
# Arguments:
#     textPath  the editor's text widget
# Results:
#     None.
proc EditAControlRestore {textPath} {
    global aGlobal
    $textPath delete 1.0 end
    $textPath insert end $aGlobal(i_namelistBody)
    return
}

# EditAControl --
#     Opens the namelist editor over the control panel.
# Arguments:
#     None.
# Results:
#     None.  Returns when the control panel is gone; the editor itself
#     closes earlier, after a successful check (or through the window
#     manager, which applies nothing).
proc EditAControl {} {
    global aControl aGlobal frame

    # 1. and 2. The body, increasing; this also completes and quotes
    #    aControl itself.
    set aGlobal(i_errorTag) errorTag
    Array2NamelistBody increasing

    # 3. One line per parameter and some room, within limits.
    set height [WithinLimits [expr {[array size aControl] + 4}] 15 26]

    # 4. The window.
    set w .editAControl
    set frame(editAControl) $w
    MakeTopLevel $w 5 "View/Edit Control Parameters" +10+15
    wm minsize $w 905 730

    # 5. Instructions, the two buttons, the text and the restrictions.
    label $w.instructions -justify left -text "Below are the Control\
        Parameters that will be used in the CONTROL file.\nIf necessary, you\
        can change, add or delete these in the window below."
    pack $w.instructions -side top -anchor w
    set textPath $w.editor.text
    frame $w.fOk
    button $w.fOk.chooseme -text OK -command [list EditAControlOk $textPath]
    label $w.fOk.label -text "Click on \"OK\" when you are satisfied with the\
        values below."
    pack $w.fOk.chooseme $w.fOk.label -side left
    pack $w.fOk -side top -anchor w
    frame $w.fRestore
    button $w.fRestore.restore -text Restore \
        -command [list EditAControlRestore $textPath]
    label $w.fRestore.label -text "Click on \"Restore\" to cancel any changes\
        that you have made below."
    pack $w.fRestore.restore $w.fRestore.label -side left
    pack $w.fRestore -side top -anchor w
    ScrolledText $w.editor -width 128 -height $height -wrap none
    pack $w.editor -side top -fill both -expand 1
    $textPath insert end $aGlobal(i_namelistBody)
    set aGlobal(i_textPath) $textPath
    message $w.restrictions -justify left -aspect 1000 -text [join [list \
        "                                       Further restrictions for\
            editing above:" \
        "(1) filraw, filps, etc. contain temporary filenames assigned by\
            Quengui, and must not be changed." \
        "(2) Each line must contain exactly 1 assignment.  E.g., the 2\
            lines" \
        "          nomit=1" \
        "          chomit='Glyc'" \
        "     are allowed, but the single line" \
        "          nomit=1, chomit='Glyc'" \
        "     is not allowed." \
        "(3) Do not assign a value to the same Control Parameter element\
            twice.  (This is easy to see, since they are listed\
            alphabetically.)"] \n]
    pack $w.restrictions -side top -anchor w

    # 6. The editor lives as long as the control panel at most.
    if {[winfo exists .offerControl]} {
        tkwait window .offerControl
    }
    return
}

# NamelistError --
#     The message for a faulty namelist line.
# Arguments:
#     which  the letter of the failed test, A to H
#     line   the line as typed
#     match  the offending characters (tests G and H)
# Results:
#     The message text.
proc NamelistError {which line match} {
    global guiDefaults
    set edit "(First click \"OK\" below, and then edit out the\
        $guiDefaults(i_colorEntry) error.)"
    switch -- $which {
        A {
            return "The following input line has no assignment\
                (\"=\"):\n\n$line\n\nYour assignment must be on 1 line. \
                \nJust keep typing until the end; \ndo not break the line by\
                pressing \"Enter\".\n$edit"
        }
        B {
            return "The following input line has more than 1 assignment\
                (\"=\" signs):\n\n$line\n\nBreak the line into more than 1\
                line, \nso that there is exactly 1 assignment per\
                line.\n$edit"
        }
        C {
            return "The following input line does not start with a valid\
                Control Parameter name:\n\n$line\n\nCheck the Quenfit Manual\
                for the correct name.\n$edit"
        }
        D {
            return "The following line has nothing to the right of the\
                \"=\" sign:\n\n$line\n\nYour assignment must be on 1\
                line.\nJust keep typing until the end; \ndo not break the\
                line by pressing \"Enter\".\n$edit"
        }
        E {
            return "The following line has an odd number of \nsingle\
                quotes, or no single quotes:\n\n$line\n\nYour CHARACTER\
                strings must be enclosed in single quotes.\nYour assignment\
                must be on 1 line.\n$edit"
        }
        F {
            return "The following line assigns an illegal value to a LOGICAL\
                variable:\n\n$line\n\n(First click \"OK\" below, and then\
                replace the $guiDefaults(i_colorEntry) right-hand side with\
                \"T\" or \"F\".)"
        }
        G {
            return "The invalid character(s), \"$match\", are on right of the\
                \"=\" sign below:\n\n$line\n\nCheck the Quenfit Manual for\
                the variable type.\n$edit"
        }
        H {
            return "The invalid character(s), \"$match\", are on left of the\
                \"=\" sign below:\n\n$line\n\nCheck the Quenfit Manual for\
                the correct name.\n$edit"
        }
    }
    error "unknown namelist test $which"
}

# NamelistLineFault --
#     Checks one line of the editor's text.
# Arguments:
#     line  the line
# Results:
#     The empty list for a line that passes (or is skipped), else a list of
#     the failed test's letter and the offending characters.
proc NamelistLineFault {line} {
    global aGlobal

    # 1. Empty lines and single characters are passed over.
    if {[string length $line] <= 1} {
        return {}
    }

    # 2. An assignment.
    set equal [string first = $line]
    if {$equal < 0} {
        return A
    }

    # 3. One assignment only; a title may hold anything.
    set isTitleLine [expr {[string first title [string tolower $line]] >= 0}]
    if {!$isTitleLine && [string last = $line] != $equal} {
        if {!($equal < [string first ' $line]
                && [string last = $line] < [string last ' $line])} {
            return B
        }
    }

    # 4. A parameter of the vocabulary.
    set key [Line2Index $line $equal]
    set name [Index2Name $key]
    if {$name ni $aGlobal(i_namelistNames)} {
        return C
    }

    # 5. Something to assign.
    if {$equal == [string length $line] - 1} {
        return D
    }

    # 6. and 7. A value of the parameter's type, and a clean key.
    if {$name eq "title"} {
        return {}
    }
    set value [string range $line [expr {$equal + 1}] end]
    if {$name in $aGlobal(i_namelistCharacterNames)} {
        set quotes [regexp -all ' $value]
        if {$quotes == 0 || $quotes % 2 != 0} {
            return E
        }
    } elseif {$name in $aGlobal(i_namelistLogicalNames)} {
        set logical [string trimleft \
            [string trim [string tolower $value]] .]
        if {[string index $logical 0] ni {t f}} {
            return F
        }
    } elseif {[regexp -nocase -- $aGlobal(i_illegalRhs) $value match]} {
        return [list G $match]
    }
    if {[regexp -nocase -- $aGlobal(i_illegalLhs) $key match]} {
        return [list H $match]
    }
    return {}
}

# CheckNamelistBodyTry --
#     Checks the editor's text line by line.  The first faulty line is
#     highlighted and reported, and the editor stays open; a text without
#     faults replaces aControl and closes the editor.
# Arguments:
#     None.  Reads aGlobal(i_namelistBodyTry) and the editor's text widget
#     aGlobal(i_textPath).
# Results:
#     None.
proc CheckNamelistBodyTry {} {
    global aGlobal guiDefaults frame
    set textPath $aGlobal(i_textPath)
    set tag $aGlobal(i_errorTag)

    # 1. The highlight of the last check goes.
    if {$tag ni [$textPath tag names]} {
        $textPath tag configure $tag -background $guiDefaults(i_colorEntry)
    } elseif {[info exists aGlobal(i_errorLine)] && $aGlobal(i_errorLine) > 0} {
        $textPath tag remove $tag 1.0 end
    }
    set aGlobal(i_errorLine) 0

    # 2. and 3. The first faulty line; every line counts in the numbering.
    set number 0
    foreach line [split $aGlobal(i_namelistBodyTry) \n] {
        incr number
        set fault [NamelistLineFault $line]
        if {[llength $fault] > 0} {
            set aGlobal(i_errorLine) $number
            break
        }
    }

    # 4. A fault: the line is highlighted and the message shown; the user
    #    corrects the text.
    if {$aGlobal(i_errorLine) > 0} {
        $textPath tag add $tag $number.0 "$number.0 lineend"
        $textPath see $number.0
        lassign $fault which match
        Message2Buttons "Input Error" left [NamelistError $which $line $match] \
            OK 1 $frame(editAControl)
        return
    }

    # 5. No fault: the text becomes the parameters.
    NamelistBodyTry2Array
    DestroyWindowElaborately $frame(editAControl) .offerControl
    return
}

# NamelistBodyTry2Array --
#     Replaces aControl by the parameters of the editor's text.
# Arguments:
#     None.  Reads aGlobal(i_namelistBodyTry).
# Results:
#     None.  Side effects: aControl is rebuilt, the essential defaults are
#     supplied, and the basis path setting follows filbas=.  While the
#     control panel is open, its entry fields re-create the title and the
#     multi-voxel values they show when the text no longer holds them.
proc NamelistBodyTry2Array {} {
    global aControl aGlobal guiDefaults

    # 1. and 2. The parameters of the text; a later line for the same key
    #    replaces an earlier one.
    array unset aControl
    foreach line [split $aGlobal(i_namelistBodyTry) \n] {
        set equal [string first = $line]
        if {[string length $line] <= 1 || $equal <= 0
                || $equal == [string length $line] - 1} {
            continue
        }
        set key [Line2Index $line $equal]
        set value [string trim [string range $line [expr {$equal + 1}] end]]
        if {[Index2Name $key] in $aGlobal(i_namelistLogicalNames)} {
            switch -- [string tolower [string index \
                    [string trimleft $value .] 0]] {
                t {
                    set value T
                }
                f {
                    set value F
                }
            }
        }
        set aControl($key) $value
    }

    # 3. and 4. What the text no longer holds gets its default; the ppm
    #    spin controls show the new values.
    InitializeEssentialBlockDataVariables
    BindPpmControls

    # 5. The basis file: a readable one becomes the setting, anything else
    #    gives way to the setting.
    if {[info exists aControl(filbas=)]} {
        set path [string trim $aControl(filbas=) " '"]
        set absolute [AbsolutePath $path]
        if {[file isfile $absolute] && [file readable $absolute]} {
            set guiDefaults(i_basisPath) $path
            set guiDefaults(i_basisDirectory) [file dirname $absolute]
        } else {
            set aControl(filbas=) $guiDefaults(i_basisPath)
        }
    } else {
        set aControl(filbas=) $guiDefaults(i_basisPath)
    }

    # 6. The panel's basis field shows the setting.
    if {[winfo exists .offerControl.f4.eBasis]} {
        .offerControl.f4.eBasis configure -textvariable guiDefaults(i_basisPath)
        .offerControl.f4.eBasis xview end
    }
    return
}
