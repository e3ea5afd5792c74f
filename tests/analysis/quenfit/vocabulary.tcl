# vocabulary.tcl --
#
#     The control vocabulary is written twice: in the front end
#     (InitializeNamelistNames, gui/control.tcl), which offers and checks
#     the names, and in quenfit (ControlVocabulary, control.cpp), which
#     reads them.  This test takes both lists from their own code, the
#     front end's from the generated procs.tcl and quenfit's from a small
#     program linked to its control reader, and compares names and types.
#
#     Usage: tclsh vocabulary.tcl PROCS-TCL VOCABULARY-PROGRAM

# The paths are not tcltest's options.
lassign $argv procsPath vocabularyProgram
set argv {}
package require tcltest 2
namespace import tcltest::test
source $procsPath

# GuiVocabulary --
#     The front end's vocabulary.
# Arguments:
#     None.
# Results:
#     A list of "name type" pairs in the front end's order, type c for
#     character, l for logical and n for every other (numeric) name.
proc GuiVocabulary {} {
    global aGlobal
    InitializeNamelistNames
    set pairs {}
    foreach name $aGlobal(i_namelistNames) {
        if {$name in $aGlobal(i_namelistCharacterNames)} {
            lappend pairs [list $name c]
        } elseif {$name in $aGlobal(i_namelistLogicalNames)} {
            lappend pairs [list $name l]
        } else {
            lappend pairs [list $name n]
        }
    }
    return $pairs
}

# ProgramVocabulary --
#     quenfit's vocabulary, as the vocabulary program prints it.
# Arguments:
#     None.
# Results:
#     A list of "name type" pairs in quenfit's order.
proc ProgramVocabulary {} {
    set pairs {}
    foreach line [split [exec -- $::vocabularyProgram] \n] {
        lappend pairs [split $line " "]
    }
    return $pairs
}

# Differences --
#     The names that one list has and the other has not, or has with
#     another type, and the names that a list holds more than once.
# Arguments:
#     gui      the front end's pairs
#     program  quenfit's pairs
# Results:
#     A list of lines, one per difference; empty when the lists agree.
proc Differences {gui program} {
    set lines {}
    foreach side {gui program} {
        foreach pair [set $side] {
            lassign $pair name type
            if {[info exists types($side,$name)]} {
                lappend lines "$name is listed twice by the $side"
            }
            set types($side,$name) $type
        }
    }
    foreach key [lsort [array names types]] {
        lassign [split $key ,] side name
        set other [expr {$side eq "gui" ? "program" : "gui"}]
        if {![info exists types($other,$name)]} {
            lappend lines "$name ($types($key)) is known only to the $side"
        } elseif {$side eq "gui" && $types($key) ne $types($other,$name)} {
            lappend lines "$name is of type $types($key) in the gui,\
                $types($other,$name) in the program"
        }
    }
    return $lines
}

test vocabulary-1.1 {Differences: finds a missing name, a doubled name and a\
        type that differs} -body {
    Differences {{a c} {b l} {b l} {c n}} {{a l} {c n} {d n}}
} -result [list "b is listed twice by the gui" "a is of type c in the gui,\
    l in the program" "b (l) is known only to the gui" \
    "d (n) is known only to the program"]

test vocabulary-1.2 {the front end and quenfit know the same 307 names, each\
        with the same type, in the same order} -body {
    set gui [GuiVocabulary]
    set program [ProgramVocabulary]
    list [llength $gui] [llength $program] [Differences $gui $program] \
        [expr {$gui eq $program}]
} -result {307 307 {} 1}

set failed [expr {$tcltest::numTests(Failed) > 0}]
tcltest::cleanupTests
exit $failed
