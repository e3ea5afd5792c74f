# quenbatch_bench.tcl --
#
#     The benchmark of quenbatch (not a test; run by hand):
#
#         tclsh8.6 execution/quenbatch/bench/quenbatch_bench.tcl \
#             [--build DIR] [--files N] [--jobs N] [--slurm] [--keep]
#
#     installs the build (default: build) into a temporary home, makes N
#     single-voxel files (default 40: Siemens RDA files of the demo's
#     spectrum, each with noise of its own and a patient of its own) and
#     analyses them with quenbatch on --jobs cores (default 2).  Each
#     analysis runs through a wrapper of the execution script that records
#     its CPU time (the shell's "times" of its children: quenfit and the
#     copies).  It prints the batch's wall time, the sum of the analyses'
#     CPU times and the CPU time of the whole batch (quenbatch, the
#     conversions, the analyses), and the wall time over each sum divided
#     by the number of jobs: the first ratio's target is at most 1.2; the
#     second tells how long the cores stood idle.
#
#     With --slurm (as root, with Debian's slurm-wlm and munge) the same
#     files go through a single-node Slurm cluster started for the
#     benchmark (tests/execution/batch/minislurm.sh) and the two summary tables are
#     compared byte for byte.

set here [file dirname [file normalize [info script]]]
set top [file dirname [file dirname [file dirname $here]]]
source [file join $top tests execution batch fixtures.tcl]

# Option --
#     The value of a command-line option, or its default.
proc Option {name default} {
    set at [lsearch -exact $::argv $name]
    if {$at < 0} {
        return $default
    }
    return [lindex $::argv [expr {$at + 1}]]
}

set build [file normalize [Option --build [file join $top build]]]
set files [Option --files 40]
set jobs [Option --jobs 2]
set slurm [expr {"--slurm" in $argv}]
set keep [expr {"--keep" in $argv}]

# 1. A home with the build installed.
set dir [file normalize [exec mktemp -d /tmp/quenbatch-bench.XXXXXX]]
set home $dir/home
file mkdir $home
exec sh [file join $top install install-user.sh] $build $home
file delete -force $home/.quenfit/installing

# 2. The files: the demo's spectrum, converted, as single-voxel RDA files.
set converted $dir/converted
file mkdir $converted/met $converted/h2o $dir/data
exec $home/.quenfit/philips/scanconv \
    $home/.quenfit/demo/demo_press_te30_3t.dcm $converted/ met
set channel [open $converted/met/cpStart]
foreach line [split [read $channel] \n] {
    if {[llength $line] == 2} {
        set start([lindex $line 0]) [lindex $line 1]
    }
}
close $channel
for {set n 1} {$n <= $files} {incr n} {
    MakeRda $dir/data/[format subject%02d.rda $n] $converted/met/RAW 1 1 \
        [format SUBJECT%02d $n] $start(deltat=) $start(hzpppm=) 0.002 $n
}

# 3. The execution script's wrapper that records the CPU time.
set wrapper $dir/timed
set channel [open $wrapper w]
puts $channel "#!/bin/bash\n\"\$HOME/.quenfit/execution-scripts/standard\"\
    \"\$@\"\nstatus=\$?\ntimes >\"\$1/cpu-times\"\nexit \$status"
close $channel
file attributes $wrapper -permissions 0755

# Seconds --
#     The seconds of a "times" entry such as 1m2.345s.
proc Seconds {text} {
    regexp {^(\d+)m([\d.]+)s$} $text - minutes seconds
    return [expr {60 * $minutes + $seconds}]
}

# ChildrenCpu --
#     The CPU time (s) of this process's children that have ended, and of
#     theirs: fields cutime and cstime of /proc/self/stat.
proc ChildrenCpu {} {
    set channel [open /proc/self/stat]
    set stat [read $channel]
    close $channel
    # The fields after the command name in parentheses, which may hold
    # blanks.
    set fields [split [string range $stat [expr {[string last ) $stat] + 2}] end]]
    set ticks [exec getconf CLK_TCK]
    return [expr {([lindex $fields 13] + [lindex $fields 14]) / double($ticks)}]
}

# 4. The batch, on this machine.
set before [ChildrenCpu]
set started [clock milliseconds]
set status [catch {exec env HOME=$home $home/.quenfit/bin/quenbatch \
    -j $jobs -x $wrapper -o $dir/local $dir/data >$dir/local.out 2>@1}]
set wall [expr {([clock milliseconds] - $started) / 1000.0}]
set total [expr {[ChildrenCpu] - $before}]
set cpu 0.0
set counted 0
foreach path [glob -nocomplain $dir/local/files/*/cpu-times] {
    set channel [open $path]
    set lines [split [string trim [read $channel]] \n]
    close $channel
    # The second line holds the children's user and system times.
    lassign [lindex $lines 1] user system
    set cpu [expr {$cpu + [Seconds $user] + [Seconds $system]}]
    incr counted
}
set load [lindex [split [exec cat /proc/loadavg]] 0]
puts [format "quenbatch_bench: %d single-voxel files, %d jobs (load %.1f)" \
    $files $jobs $load]
puts [format "  quenbatch status            %d (%d analyses timed)" $status \
    $counted]
puts [format "  wall time                   %8.1f s" $wall]
puts [format "  CPU time of the analyses    %8.1f s (%.2f s each)" $cpu \
    [expr {$cpu / max(1, $counted)}]]
puts [format "  CPU time of the whole batch %8.1f s (with quenbatch's own work\
    and the conversions, %.1f s)" $total [expr {$total - $cpu}]]
puts [format "  wall / (analyses' CPU / jobs)   %6.2f  (target at most 1.2)" \
    [expr {$wall / ($cpu / $jobs)}]]
puts [format "  wall / (whole batch's CPU / jobs) %4.2f  (the cores' idle share)" \
    [expr {$wall / ($total / $jobs)}]]

# 5. The same files on a single-node Slurm cluster.
if {$slurm} {
    set cluster $dir/cluster
    file mkdir $cluster
    # FreePort --
    #     A TCP port that nothing listens on now.
    proc FreePort {} {
        set server [socket -server {apply {args {}}} 0]
        set port [lindex [fconfigure $server -sockname] 2]
        close $server
        return $port
    }
    set minislurm [file join $top tests execution batch minislurm.sh]
    exec sh $minislurm start $cluster [FreePort] [FreePort]
    set started [clock milliseconds]
    set slurmStatus [catch {exec env HOME=$home \
        SLURM_CONF=$cluster/slurm.conf $home/.quenfit/bin/quenbatch --slurm \
        --overwrite -o $dir/cluster-batch $dir/data >$dir/slurm.out 2>@1}]
    set slurmWall [expr {([clock milliseconds] - $started) / 1000.0}]
    exec sh $minislurm stop $cluster
    set same [expr {[exec cat $dir/local/summary.csv]
        eq [exec cat $dir/cluster-batch/summary.csv]}]
    puts [format "  Slurm: status %d, wall time %.1f s, the same table: %s" \
        $slurmStatus $slurmWall [expr {$same ? "yes" : "NO"}]]
}

if {$keep} {
    puts "  kept: $dir"
} else {
    file delete -force $dir
}
