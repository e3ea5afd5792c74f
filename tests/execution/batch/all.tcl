# all.tcl --
#     Runs the batch test suites, each in a process of its own, and ends with a
#     non-zero status when any test failed, so that CTest sees failures.
#     Arguments: tcltest options, for example -file settings.test.

package require tcltest 2
tcltest::configure -testdir [file dirname [file normalize [info script]]]
tcltest::configure {*}$argv
set failed [tcltest::runAllTests]
exit [expr {$failed ? 1 : 0}]
