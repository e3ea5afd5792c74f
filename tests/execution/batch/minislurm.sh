#!/bin/sh
# minislurm.sh --
#     A single-node Slurm cluster on this machine, for the tests: munged
#     with a key, socket and pid file of its own, slurmctld and slurmd
#     with a configuration generated for this host (its short name, two
#     CPUs, ports of their own, no cgroups), all below one directory.
#     Needs root, Debian's slurm-wlm and munge.
#
#         minislurm.sh start DIRECTORY CONTROLLER_PORT NODE_PORT
#         minislurm.sh stop DIRECTORY
#
#     start lays out DIRECTORY, starts the three daemons and waits until
#     the node takes jobs; DIRECTORY/slurm.conf is then the configuration
#     that every Slurm command needs in SLURM_CONF.  stop ends the daemons
#     that start started, by the process ids in their pid files, and waits
#     for them to be gone.  Exit status 0 on success; 1 with a message.

set -u

# stop_daemons DIRECTORY --
#     Ends each daemon of DIRECTORY by its process id.
stop_daemons() {
    for pidfile in "$1/slurmd.pid" "$1/slurmctld.pid" "$1/munge/munged.pid"; do
        [ -f "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        case $pid in
            ''|*[!0-9]*) continue ;;
        esac
        kill "$pid" 2>/dev/null
        tries=0
        while kill -0 "$pid" 2>/dev/null && [ $tries -lt 50 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        kill -9 "$pid" 2>/dev/null
        rm -f "$pidfile"
    done
}

case ${1:-} in
    stop)
        stop_daemons "$2"
        exit 0
        ;;
    start)
        ;;
    *)
        echo "usage: $0 start DIRECTORY CONTROLLER_PORT NODE_PORT | stop DIRECTORY" >&2
        exit 2
        ;;
esac

dir=$(cd "$2" && pwd)
host=$(hostname -s)
mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
chmod 700 "$dir/munge"

# 1. munge, with its own key.
mungekey -c -f -k "$dir/munge/munge.key" || exit 1
munged -f --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/seed" || exit 1

# 2. The configuration.
cat >"$dir/slurm.conf" <<EOF
ClusterName=quentest
SlurmctldHost=$host
SlurmctldPort=$3
SlurmdPort=$4
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
NodeName=$host CPUs=2 State=UNKNOWN
PartitionName=quentest Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
SLURM_CONF=$dir/slurm.conf
export SLURM_CONF

# 3. The controller and the node.
if ! slurmctld || ! slurmd; then
    echo "$0: the Slurm daemons did not start (see $dir/log)" >&2
    stop_daemons "$dir"
    exit 1
fi

# 4. Ready when the node is idle.
tries=0
while [ $tries -lt 300 ]; do
    if [ "$(sinfo -h -o %T 2>/dev/null)" = idle ]; then
        exit 0
    fi
    sleep 0.1
    tries=$((tries + 1))
done
echo "$0: the node did not become idle (see $dir/log)" >&2
stop_daemons "$dir"
exit 1
