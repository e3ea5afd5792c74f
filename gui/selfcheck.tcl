# selfcheck.tcl --
#
#     The installation self-check, run by the per-analysis loop while the
#     installing marker ~/.quenfit/installing exists.  The self-check
#     programs are not part of this build yet, so the check has nothing to
#     run: the marker is left in place for the build that brings them.

# SelfCheck --
#     Tests a new or updated installation.
# Arguments:
#     None.
# Results:
#     None.  Nothing is run yet, and the installing marker stays.
proc SelfCheck {} {
    return
}
