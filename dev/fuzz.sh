#!/usr/bin/env bash
# fuzz.sh --
#
#     Builds every fuzz target with clang and libFuzzer (address and
#     undefined-behaviour sanitizers, float-cast-overflow included; see
#     cmake/fuzz.cmake) and runs each for a given time, one after another.
#
#         dev/fuzz.sh [--seconds N] [--build-dir DIR] [--no-build]
#                     [--build-only] [TARGET ...]
#
#     --seconds N      run each target N seconds (default 60)
#     --build-dir DIR  the libFuzzer build (default build/fuzz)
#     --no-build       run what is built; exit 77 (CTest: skipped) when
#                      the build or a target is missing
#     --build-only     build, run nothing
#     TARGET           names from DIR/fuzz-targets.txt (default: all)
#
#     Each target reads its seed corpus (and dictionary) from the source tree
#     and keeps the inputs it finds in DIR/corpus/TARGET, so that later runs
#     go on from them; its log is DIR/logs/TARGET.log.  An input that makes
#     a target fail is saved as DIR/artifacts/TARGET/crash-* (replay it with
#     the target's replay program of the normal build, fix the fault, and
#     add the input to the seed corpus).  The table at the end gives, per
#     target, the executions, executions per second, new inputs, corpus
#     size and peak memory.
#
#     Exit status: 0 when no target found anything, 1 when one did or a
#     build failed, 77 as above.

set -u
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
build="$top/build/fuzz"
do_build=1
do_run=1
targets=()
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --build-dir) build=$2; shift 2 ;;
        --no-build) do_build=0; shift ;;
        --build-only) do_run=0; shift ;;
        -h|--help) sed -n '2,32p' "$0"; exit 0 ;;
        -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done

# 1. The build.
if [ $do_build = 1 ]; then
    launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    jobs=$(nproc 2>/dev/null || echo 2)
    cmake -S "$top" -B "$build" -DQUEN_LIBFUZZER=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null \
        && cmake --build "$build" --target fuzz_all -j"$jobs" \
        || { echo "fuzz.sh: the libFuzzer build failed" >&2; exit 1; }
fi
[ $do_run = 1 ] || exit 0
list="$build/fuzz-targets.txt"
if [ ! -f "$list" ]; then
    echo "fuzz.sh: no libFuzzer build in $build (dev/fuzz.sh --build-only makes it)"
    exit 77
fi
if [ ${#targets[@]} -eq 0 ]; then
    while read -r name _; do targets+=("$name"); done < "$list"
fi

# 2. The runs, one after another.  The address sanitizer's quarantine of
#    freed memory is cut to 16 MB: far more than one execution frees, so a
#    use after free within it is still caught, and the runs do not pay for
#    fresh pages of memory at every execution.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
final_stat() {  # final_stat NAME LOG: the value of libFuzzer's final "stat::NAME:" line
    sed -n "s/^stat::$1: *//p" "$2" | tail -1
}
failed=0
rows=()
for name in "${targets[@]}"; do
    read -r _ binary corpora extra dict < <(grep "^$name " "$list")
    if [ -z "${binary:-}" ] || [ ! -x "$binary" ]; then
        echo "fuzz.sh: target $name is not built in $build"
        exit 77
    fi
    corpus="$build/corpus/$name"
    artifacts="$build/artifacts/$name"
    log="$build/logs/$name.log"
    mkdir -p "$corpus" "$artifacts" "$build/logs"
    options=(-max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048
             -artifact_prefix="$artifacts/")
    IFS=, read -r -a more <<< "$extra"
    options+=("${more[@]}")
    [ -n "${dict:-}" ] && options+=(-dict="$dict")
    IFS=, read -r -a seeds <<< "$corpora"
    "$binary" "${options[@]}" "$corpus" "${seeds[@]}" > "$log" 2>&1
    status=$?
    runs=$(final_stat number_of_executed_units "$log")
    rate=$(final_stat average_exec_per_sec "$log")
    new=$(final_stat new_units_added "$log")
    rss=$(final_stat peak_rss_mb "$log")
    size=$(find "$corpus" -type f | wc -l)
    if [ $status -eq 0 ]; then
        result=ok
    else
        failed=1
        result="FAILED (status $status; $log, $artifacts)"
        grep -m 3 -E 'ERROR|runtime error|fuzz_[a-z]+:' "$log" | sed 's/^/    /'
    fi
    rows+=("$(printf '%-16s %6ss %11s %9s %7s %8s %7s MB  %s' "$name" "$seconds" \
        "${runs:--}" "${rate:--}" "${new:--}" "$size" "${rss:--}" "$result")")
    echo "${rows[-1]}"
done

# 3. The table.
echo
printf '%-16s %7s %11s %9s %7s %8s %10s  %s\n' target time executions "exec/s" new corpus "peak RSS" result
printf '%s\n' "${rows[@]}"
exit $failed
