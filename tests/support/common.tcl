# common.tcl --
#
#     What the GUI suites and the end-to-end suites share: tcltest, files
#     written and read byte for byte, temporary directories removed when
#     the suite finishes, and the test that tells whether the program waits
#     for the answer to a dialog.

package require tcltest 2
namespace import -force ::tcltest::*

# Run by hand without -tmpdir, tcltest keeps its scratch files in the
# working directory, which is often the source tree: a suite that is
# interrupted would leave its temporary homes there.  Such runs get a
# private directory below the system's temporary directory instead, which
# the child processes of the suite share and the suite removes at its end.
if {[file normalize [temporaryDirectory]] ne [file normalize [pwd]]} {
    # The suite was given its directory (-tmpdir): the child processes
    # that load these helpers work in it too, rather than each making a
    # directory of its own that nothing would remove.
    if {![info exists ::env(QUENGUI_TEST_TMPDIR)]} {
        set ::env(QUENGUI_TEST_TMPDIR) [temporaryDirectory]
    }
} else {
    if {[info exists ::env(QUENGUI_TEST_TMPDIR)]
            && [file writable $::env(QUENGUI_TEST_TMPDIR)]} {
        configure -tmpdir $::env(QUENGUI_TEST_TMPDIR)
    } else {
        set ::ownTemporaryDirectory [file join \
            [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] \
            quengui-tests-[pid]]
        file mkdir $::ownTemporaryDirectory
        configure -tmpdir $::ownTemporaryDirectory
        set ::env(QUENGUI_TEST_TMPDIR) $::ownTemporaryDirectory
    }
}

# TemporaryDirectory --
#     Makes an empty directory in the suite's temporary directory, removed
#     by FinishSuite.
# Arguments:
#     prefix  the start of its name
# Results:
#     The path of the new directory.
proc TemporaryDirectory {prefix} {
    set path [file join [temporaryDirectory] $prefix[incr ::scratchCount]-[pid]]
    file delete -force $path
    file mkdir $path
    lappend ::scratch $path
    return $path
}

# WriteFile --
#     Writes a file (with binary line ends as given), creating its parents.
# Arguments:
#     path     the file
#     content  its exact content
# Results:
#     The path.
proc WriteFile {path content} {
    file mkdir [file dirname $path]
    set channel [open $path w]
    fconfigure $channel -translation binary
    puts -nonewline $channel $content
    close $channel
    return $path
}

# ReadFile --
#     The exact content of a file.
proc ReadFile {path} {
    set channel [open $path r]
    fconfigure $channel -translation binary
    set content [read $channel]
    close $channel
    return $content
}

# DialogWaiting --
#     Tells whether the program waits for an answer: the innermost wait on
#     the evaluation stack is a dialog's own, not a settle pause of a window
#     still being built.  Must be called from an event handler (a timer or
#     a send), which runs inside that wait; the end-to-end driver sends its
#     body to the program.
# Results:
#     1 or 0.
proc DialogWaiting {} {
    for {set level [info frame]} {$level > 0} {incr level -1} {
        set frame [info frame $level]
        if {[dict exists $frame cmd]
                && [regexp {^(vwait|tkwait)\M} [dict get $frame cmd]]} {
            return [expr {![dict exists $frame proc]
                || [dict get $frame proc] ne "::SettlePause"}]
        }
    }
    return 0
}

# FinishSuite --
#     Removes the suite's temporary directories, reports the results and
#     ends the process: a suite's process must not stay in the toolkit's
#     event loop.
proc FinishSuite {} {
    if {[info exists ::scratch]} {
        file delete -force {*}$::scratch
    }
    # cleanupTests ends the process itself when Tk is loaded.
    if {[info exists ::ownTemporaryDirectory]} {
        file delete -force $::ownTemporaryDirectory
    }
    cleanupTests
    exit 0
}

# ---------------------------------------------------------------------------
# What is drawn on the screen
# ---------------------------------------------------------------------------

# DrawnImage --
#     The pixels of a window as the X server holds them (ImageMagick's
#     import), so that a test checks what the user sees rather than what a
#     widget was configured with.  The window must be mapped and on top.
# Arguments:
#     windowId  the X window id (winfo id)
# Results:
#     A dictionary: width, height, and rgb, the rows of pixels, three bytes
#     each.
proc DrawnImage {windowId} {
    set channel [open [list | import -silent -window $windowId -depth 8 \
        ppm:-] rb]
    set bytes [read $channel]
    close $channel
    # A binary PPM: magic, width, height, maximum, one white space, pixels.
    regexp -indices {^P6\s+(\d+)\s+(\d+)\s+\d+\s} $bytes whole
    regexp {^P6\s+(\d+)\s+(\d+)} $bytes - width height
    return [dict create width $width height $height \
        rgb [string range $bytes [expr {[lindex $whole 1] + 1}] end]]
}

# PixelAt --
#     One pixel of a DrawnImage.
# Results:
#     A list of three numbers 0 to 255: red, green and blue.
proc PixelAt {image x y} {
    set offset [expr {3 * ($y * [dict get $image width] + $x)}]
    binary scan [dict get $image rgb] @${offset}cu3 rgb
    return $rgb
}

# ColourBytes --
#     A colour name as the three bytes a DrawnImage shows for it.
proc ColourBytes {window colour} {
    lmap value [winfo rgb $window $colour] {expr {$value / 257}}
}

# LeftmostInk --
#     The smallest x of a pixel in a rectangle of a DrawnImage that differs
#     from the colour at the rectangle's top left corner: where the drawn
#     text of a plain area begins.
# Results:
#     The x, or -1 when the rectangle is plain.
proc LeftmostInk {image x0 y0 width height} {
    set background [PixelAt $image $x0 $y0]
    for {set x $x0} {$x < $x0 + $width} {incr x} {
        for {set y $y0} {$y < $y0 + $height} {incr y} {
            if {[PixelAt $image $x $y] ne $background} {
                return $x
            }
        }
    }
    return -1
}
