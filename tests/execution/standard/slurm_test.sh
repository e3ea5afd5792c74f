#!/bin/sh
# Runs the execution script slurm with a stand-in sbatch (the real cluster
# is tested in tests/execution/batch and tests/e2e) and checks what it submits and
# how it reports a job that did not finish.  Usage: slurm_test.sh DIRECTORY
# (the directory of the scripts slurm and standard).
set -u
scripts=$1
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
failures=0
passes=0
check() {
    if eval "$2"; then
        passes=$((passes + 1))
    else
        echo "FAILED: $1"
        failures=$((failures + 1))
    fi
}

# A home with the two scripts side by side, a stand-in analysis program
# and the user's sbatch options.
HOME=$top/home
export HOME
q=$HOME/.quenfit
mkdir -p "$q/bin" "$q/execution-scripts" "$top/path"
cp "$scripts/slurm" "$scripts/standard" "$q/execution-scripts/"
cat >"$q/bin/quenfit" <<'QUENFIT'
#!/bin/sh
echo "fitted" >table
QUENFIT
chmod 755 "$q/bin/quenfit"
printf '# site defaults\n--partition=short\n\n--comment=two words\n' \
    >"$q/slurm-options"

# The stand-in sbatch records its arguments; as SBATCH_MODE says, it runs
# the job as Slurm would (its output into --output), refuses it, or lets
# it end without running it (a cancelled job).
cat >"$top/path/sbatch" <<'SBATCH'
#!/bin/sh
for argument in "$@"; do
    printf '%s\n' "$argument"
done >"$SBATCH_LOG"
for job in "$@"; do :; done
case $SBATCH_MODE in
    run)
        for argument in "$@"; do
            case $argument in --output=*) out=${argument#--output=} ;; esac
        done
        sh "$job" >"$out" 2>&1 ;;
    refuse)
        echo "sbatch: error: invalid partition specified: short" >&2
        exit 1 ;;
    cancel)
        exit 0 ;;
esac
SBATCH
chmod 755 "$top/path/sbatch"
PATH=$top/path:$PATH
export PATH

# prepare DIR: a work directory with a control file and an output script
# that copies the table into the save directory $2 when the analysis wrote
# one, and fails when that copy fails, as quengui's output scripts do.
prepare() {
    mkdir -p "$1"
    printf ' $QUENFT\n $END\n' >"$1/control"
    printf "[ ! -f table ] || cp -p table '%s/table'\n" "$2" >"$1/outputScript"
}

# 1. A job that runs: the default script's work on the node, done, the
#    user's options and the job's name and output file.
work="$top/temp/it's a 'work' dir"
save="$top/saved 1"
mkdir -p "$save"
prepare "$work" "$save"
SBATCH_MODE=run SBATCH_LOG=$top/args1 sh "$q/execution-scripts/slurm" \
    "$work" 5 "$work/outputScript" "$save"
status=$?
check "job run: status" "[ $status -eq 0 ]"
check "job run: results saved" "grep -q fitted \"\$save/table\""
check "job run: done" "[ -d \"\$work/done\" ]"
check "job run: waits" "grep -qx -- --wait \"$top/args1\""
check "job run: name" \
    "grep -qx -- \"--job-name=quenfit-it's a 'work' dir\" \"$top/args1\""
check "job run: output" "grep -qx -- \"--output=\$work/slurm.out\" \"$top/args1\""
check "job run: options, one per line" \
    "grep -qx -- '--comment=two words' \"$top/args1\" && grep -qx -- --partition=short \"$top/args1\""

# 2. A submission that sbatch refuses: reported as a failed analysis,
#    with sbatch's words in the log, which goes into the save directory.
work2="$top/temp/work2"
save2="$top/saved 2"
prepare "$work2" "$save2"
SBATCH_MODE=refuse SBATCH_LOG=$top/args2 sh "$q/execution-scripts/slurm" \
    "$work2" 5 "$work2/outputScript" "$save2"
status=$?
check "refused: status" "[ $status -ne 0 ]"
check "refused: done" "[ -d \"\$work2/done\" ]"
check "refused: the reason in the log" \
    "grep -q 'invalid partition' \"\$work2/quenfit.log\""
check "refused: the log saved" \
    "grep -q 'did not finish the analysis' \"\$save2/quenfit.log\""
check "refused: nothing analysed" "[ ! -e \"\$work2/table\" ]"

# 3. A job that ended without running the analysis, without a save
#    directory: done all the same, and a failure.
work3="$top/temp/work3"
prepare "$work3" "$top/nowhere"
SBATCH_MODE=cancel SBATCH_LOG=$top/args3 sh "$q/execution-scripts/slurm" \
    "$work3" 5 "$work3/outputScript"
status=$?
check "cancelled: status" "[ $status -ne 0 ]"
check "cancelled: done" "[ -d \"\$work3/done\" ]"
check "cancelled: the log says so" \
    "grep -q 'did not finish the analysis' \"\$work3/quenfit.log\""

# 4. A bad command line.
sh "$q/execution-scripts/slurm" "$work3" 5 >/dev/null 2>&1
check "usage error" "[ $? -eq 2 ]"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
