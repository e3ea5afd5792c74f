# cluster.tcl --
#
#     A single-node Slurm cluster for the suites that need one (the batch
#     suites and the end-to-end test of the execution script slurm):
#     started in a temporary directory of the suite by minislurm.sh, with
#     free ports, and stopped by its daemons' process ids.  Needs
#     tests/support/common.tcl.

# The cluster needs root (slurmd starts the jobs) and Debian's Slurm.
testConstraint slurm [expr {[exec id -u] == 0
    && [auto_execok slurmctld] ne "" && [auto_execok slurmd] ne ""
    && [auto_execok munged] ne "" && [auto_execok sbatch] ne ""}]

set ::miniSlurm [file join [file dirname [file normalize [info script]]] \
    minislurm.sh]

# FreePort --
#     A TCP port that nothing listens on now.
proc FreePort {} {
    set server [socket -server {apply {args {}}} 0]
    set port [lindex [fconfigure $server -sockname] 2]
    close $server
    return $port
}

# StartCluster --
#     Starts a single-node Slurm cluster in a temporary directory.
# Results:
#     The directory; its slurm.conf is the configuration.
proc StartCluster {} {
    set dir [TemporaryDirectory cluster]
    exec sh $::miniSlurm start $dir \
        [FreePort] [FreePort]
    lappend ::clusters $dir
    return $dir
}

# StopClusters --
#     Stops every cluster the suite started, by its daemons' process ids.
proc StopClusters {} {
    if {![info exists ::clusters]} {
        return
    }
    foreach dir $::clusters {
        exec sh $::miniSlurm stop $dir
    }
    set ::clusters {}
    return
}
