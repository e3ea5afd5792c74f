# Test table for the host: shaped like the GUI script, procedures first and
# an endless loop last; the loop fails in its third pass.  The report must
# name line 98 + (newlines + 1 of every chunk) = 125, the listing line on
# which the loop ends.

# Step --
#     One pass of the loop.
# Arguments:
#     None.
# Results:
#     None.  Fails in the third pass.
proc Step {} {
    global passes
    incr passes
    if {$passes == 3} {
        error "pass $passes failed"
    }
}

proc Report {text} {
    puts $text
}

set passes 0
Report started

# The loop: only an error leaves it.
while 1 {
    Step
}
