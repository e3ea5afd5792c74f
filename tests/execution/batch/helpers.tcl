# helpers.tcl --
#
#     Shared set-up of the batch suites.  Each suite runs in a tclsh of its
#     own, without Tk: quenbatch runs quengui's procedures without windows.
#     This file loads those procedures (the generated procs.tcl) and the
#     batch's own, and provides installed homes, runs of the installed
#     quenbatch, a multi-voxel data file and a single-node Slurm cluster.
#
#     Environment: QUENGUI_GUI_DIR, the directory of the generated
#     procs.tcl; QUENGUI_BUILD_DIR, the build directory.

set ::sourceDir [file dirname [file dirname [file dirname [file dirname \
    [file normalize [info script]]]]]]
source [file join $::sourceDir tests support common.tcl]

set ::buildDir $env(QUENGUI_BUILD_DIR)
source [file join $env(QUENGUI_GUI_DIR) procs.tcl]
source [file join $::sourceDir execution quenbatch batch.tcl]
source [file join $::sourceDir execution quenbatch cluster.tcl]
source [file join $::sourceDir tests execution batch cluster.tcl]
source [file join $::sourceDir tests execution batch fixtures.tcl]

# A complete build has the analysis and the basis sets.
testConstraint analysis [expr {[file executable $::buildDir/bin/quenfit]
    && [file isdirectory $::buildDir/basis-sets]}]

# ---------------------------------------------------------------------------
# Homes and runs
# ---------------------------------------------------------------------------

# InstalledHome --
#     A temporary home with this build installed, its installation checked
#     (no installing marker), and one profile whose settings are given.
# Arguments:
#     settings  gui-defaults lines, " key value" each
# Results:
#     The home directory.
proc InstalledHome {{settings ""}} {
    set home [TemporaryDirectory home]
    exec sh [file join $::sourceDir install install-user.sh] $::buildDir $home
    file delete -force $home/.quenfit/installing
    WriteFile $home/.quenfit/profiles/1/gui-defaults $settings
    return $home
}

# Quenbatch --
#     Runs the installed quenbatch of a home.
# Arguments:
#     home        the home
#     directory   the working directory
#     arguments   its arguments
#     environment NAME=VALUE words for env
# Results:
#     A list: the exit status and what it wrote (both channels).
proc Quenbatch {home directory arguments {environment {}}} {
    set command [list env HOME=$home {*}$environment \
        $home/.quenfit/bin/quenbatch {*}$arguments]
    set status 0
    # The program's failure is a result of the test.
    if {[catch {exec sh -c {cd "$1" && shift && exec "$@"} sh $directory \
            {*}$command 2>@1} output options]} {
        set code [dict get $options -errorcode]
        set status [expr {[lindex $code 0] eq "CHILDSTATUS"
            ? [lindex $code 2] : -1}]
    }
    return [list $status $output]
}
