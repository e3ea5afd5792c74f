#!/bin/sh
# Runs the execution script on work directories of a temporary home with a
# stand-in analysis program, and checks what it leaves behind: the results
# copied by the output script, the log, the log copied on failure, the nice
# level and the "done" entry.  Usage: standard_test.sh SCRIPT
set -u
script=$1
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

# The stand-in analysis program: it reads the control file named by its
# argument, reports its nice level and writes a result into the working
# directory; a control file that says "fail" makes it fail.
HOME=$top/home
export HOME
mkdir -p "$HOME/.quenfit/bin"
cat >"$HOME/.quenfit/bin/quenfit" <<'QUENFIT'
#!/bin/sh
control=$(cat "$1")
echo "niceness $(nice)"
case $control in
    *fail*) echo "bad control file" >&2; exit 3 ;;
    *big*) head -c 200000 /dev/zero | tr '\\0' x >table; exit 0 ;;
esac
echo "$control" >table
QUENFIT
chmod 755 "$HOME/.quenfit/bin/quenfit"
base=$(nice)

# prepare DIR CONTROL: a work directory with a control file and an output
# script, in the form quengui writes, that copies the table into the save
# directory given as $SAVE and ends with status 1 when the copy failed.
prepare() {
    mkdir -p "$1"
    printf '%s\n' "$2" >"$1/control"
    printf '%s\n' 'failed=0' '[ -f table ] || exit 0' \
        'cp -p table "$SAVE/table" || failed=1' 'exit $failed' \
        >"$1/outputScript"
}

# 1. Success: the result arrives, the log holds the messages, done exists.
work="$top/work 1 'q' \$x"
save="$top/saved dir"
mkdir -p "$save"
prepare "$work" " \$QUENFT"
SAVE=$save sh "$script" "$work" 5 "$work/outputScript" "$save"
status=$?
check "success status" "[ $status -eq 0 ]"
check "result copied by the output script" "[ -f \"\$save/table\" ]"
check "done created" "[ -d \"\$work/done\" ]"
check "log in the work directory" "grep -q niceness \"\$work/quenfit.log\""
expected=$((base + 5))
[ $expected -gt 19 ] && expected=19
check "nice level applied" "grep -q \"niceness $expected\" \"\$work/quenfit.log\""
check "no log in the save directory" "[ ! -e \"\$save/quenfit.log\" ]"

# 2. Failure: done all the same, the log also in the save directory.
work2="$top/work2"
save2="$top/not yet made"
prepare "$work2" "fail"
SAVE=$save2 sh "$script" "$work2" 1 "$work2/outputScript" "$save2"
status=$?
check "failure status" "[ $status -eq 3 ]"
check "done after failure" "[ -d \"\$work2/done\" ]"
check "log copied to the save directory" \
    "grep -q 'bad control file' \"\$save2/quenfit.log\""

# 3. Failure with a save prefix: the log is saved under the prefix.
work3="$top/work3"
prepare "$work3" "fail"
mkdir -p "$top/prefix"
SAVE=$top/prefix sh "$script" "$work3" 19 "$work3/outputScript" \
    "$top/prefix/run7."
check "log saved under the prefix" "[ -f \"\$top/prefix/run7.quenfit.log\" ]"

# 4. Three arguments: nothing is saved, done all the same.
work4="$top/work4"
prepare "$work4" "fail"
sh "$script" "$work4" 3 "$work4/outputScript"
check "three arguments: done" "[ -d \"\$work4/done\" ]"

# 5. A missing analysis program is a failure like any other.
mv "$HOME/.quenfit/bin/quenfit" "$HOME/.quenfit/bin/away"
work5="$top/work5"
save5="$top/save5"
prepare "$work5" " \$QUENFT"
SAVE=$save5 sh "$script" "$work5" 2 "$work5/outputScript" "$save5"
status=$?
check "missing program fails" "[ $status -ne 0 ]"
check "missing program: done" "[ -d \"\$work5/done\" ]"
check "missing program: log saved" "[ -f \"\$save5/quenfit.log\" ]"

# 6. A bad command line.
sh "$script" "$work5" 2 >/dev/null 2>&1
check "usage error" "[ $? -eq 2 ]"
mv "$HOME/.quenfit/bin/away" "$HOME/.quenfit/bin/quenfit"

# 7. A good analysis after a failed one into the same directory: the log
#    that said it failed goes.
work7="$top/work7"
prepare "$work7" " \$QUENFT"
SAVE=$save2 sh "$script" "$work7" 1 "$work7/outputScript" "$save2"
check "stale log removed" "[ ! -e \"\$save2/quenfit.log\" ]"
check "new results saved" "[ -f \"\$save2/table\" ] && [ -d \"\$work7/done\" ]"

# kept_properly NAME WORK SAVE ERR LABEL: after a failed save the work
# directory is gone from its place, kept whole below unsaved/ with the
# reason at the end of its log, nothing is marked done, a notice for
# quengui names both places, and standard error said so.
kept_properly() {
    kept="$HOME/.quenfit/unsaved/$1"
    notice="$HOME/.quenfit/notices/$1"
    gone=$2
    place=$3
    err=$4
    check "$5: work directory moved away" '[ ! -e "$gone" ]'
    check "$5: results kept" '[ -f "$kept/table" ] && [ -f "$kept/control" ]'
    check "$5: not marked done" '[ ! -e "$kept/done" ]'
    check "$5: log tells" 'grep -q "could not all be saved" "$kept/quenfit.log"'
    check "$5: notice names the places" \
        'grep -qF "$place" "$notice" && grep -qF "$kept" "$notice"'
    check "$5: standard error tells" 'grep -q "could not all be saved" "$err"'
}

# 8. A save directory that exists but cannot be written: as root, the
#    script runs as the unprivileged user nobody (root writes anywhere).
work8="$HOME/.quenfit/temp/work 8"
save8="$top/read-only"
prepare "$work8" " \$QUENFT"
mkdir -p "$save8"
chmod 555 "$save8"
if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$top"
    chown -R nobody "$HOME" "$work8"
    SAVE=$save8 setpriv --reuid=nobody --regid=nogroup --clear-groups \
        sh "$script" "$work8" 1 "$work8/outputScript" "$save8" 2>"$top/err8"
    status=$?
else
    SAVE=$save8 sh "$script" "$work8" 1 "$work8/outputScript" "$save8" \
        2>"$top/err8"
    status=$?
fi
check "read-only: status 1" "[ $status -eq 1 ]"
check "read-only: nothing saved" "[ ! -e \"\$save8/table\" ]"
kept_properly "work 8" "$work8" "$save8" "$top/err8" "read-only"

# 9. A full disk: the save directory on a file system of 64 kB, the table
#    of 200 kB.  Needs a mount of its own (a private mount namespace, as
#    root); skipped where that is not allowed.
work9="$HOME/.quenfit/temp/work9"
save9="$top/small"
prepare "$work9" "big"
mkdir -p "$save9"
if [ "$(id -u)" -eq 0 ] && unshare -m sh -c \
        "mount -t tmpfs -o size=64k tmpfs '$save9'" 2>/dev/null; then
    SAVE=$save9 unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs "$1" &&
        sh "$2" "$3" 1 "$3/outputScript" "$1"; status=$?
        ls -l "$1" >&2; exit $status' sh "$save9" "$script" "$work9" \
        2>"$top/err9"
    status=$?
    check "full disk: status 1" "[ $status -eq 1 ]"
    check "full disk: the whole table kept" \
        "[ \$(wc -c <\"\$HOME/.quenfit/unsaved/work9/table\") -eq 200000 ]"
    kept_properly "work9" "$work9" "$save9" "$top/err9" "full disk"
else
    echo "SKIPPED: full disk (no private mount namespace)"
fi

# 7. An analysis that ran elsewhere is finished without running quenfit
#    again: the log is added to, the output script runs, done is made; a
#    failure's log goes into the save directory.
mv "$HOME/.quenfit/bin/away" "$HOME/.quenfit/bin/quenfit"
work7="$top/work7"
save7="$top/save7"
mkdir -p "$save7"
prepare "$work7" " \$QUENFT"
echo "ran on a node" >"$work7/quenfit.log"
echo "result" >"$work7/table"
SAVE=$save7 sh "$script" --analysis-status 0 "$work7" 5 "$work7/outputScript" "$save7"
status=$?
check "finished elsewhere: status" "[ $status -eq 0 ]"
check "finished elsewhere: quenfit not run" \
    "! grep -q niceness \"\$work7/quenfit.log\""
check "finished elsewhere: log kept" "grep -q 'ran on a node' \"\$work7/quenfit.log\""
check "finished elsewhere: results copied" "[ -f \"\$save7/table\" ]"
check "finished elsewhere: done" "[ -d \"\$work7/done\" ]"
work8="$top/work8"
save8="$top/save8"
prepare "$work8" " \$QUENFT"
echo "the job was cancelled" >"$work8/quenfit.log"
SAVE=$save8 sh "$script" --analysis-status 3 "$work8" 5 "$work8/outputScript" "$save8"
status=$?
check "failed elsewhere: status" "[ $status -eq 3 ]"
check "failed elsewhere: log in the save directory" \
    "grep -q 'the job was cancelled' \"\$save8/quenfit.log\""
check "failed elsewhere: done" "[ -d \"\$work8/done\" ]"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
