#!/usr/bin/env bash
# Runs the fuzz targets for longer than the test run does, by hand:
#
#   bash tools/fuzz.sh [-t SECONDS] [-j PARALLEL] [--merge] [TARGET...]
#
# Builds the targets in build-fuzz (clang, libFuzzer, ASan+UBSan), then runs
# each named target (all by default) for SECONDS (default 3600), PARALLEL at
# a time (default 2), on its committed corpus tests/fuzz/corpus/<target>.
# New inputs are kept in build-fuzz/fuzz-corpus/<target>; a crash, leak,
# timeout or memory blow-up is written to build-fuzz/fuzz-findings/<target>-*
# and fails the run. The log of each target is build-fuzz/fuzz-logs/<target>.log
# and the summary lists its executions. With --merge the new inputs that add
# coverage are merged into the committed corpus afterwards (commit them).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=3600
parallel=2
merge=0
targets=()
while [ $# -gt 0 ]; do
    case $1 in
        -t) seconds=$2; shift 2 ;;
        -j) parallel=$2; shift 2 ;;
        --merge) merge=1; shift ;;
        -*) echo "usage: $0 [-t SECONDS] [-j PARALLEL] [--merge] [TARGET...]" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLINK_SANITIZE=ON \
    -DQLINK_FUZZ=ON -DQLINK_WERROR=ON -DQLINK_REQUIRE_ALL_TESTS=ON > /dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets > /dev/null
top=$(pwd)
if [ ${#targets[@]} -eq 0 ]; then
    for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
mkdir -p build-fuzz/fuzz-logs build-fuzz/fuzz-findings

run_one() {
    local t=$1
    mkdir -p "build-fuzz/fuzz-corpus/$t"
    "$top/build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=1024 \
        -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$top/build-fuzz/fuzz-findings/$t-" \
        "$top/build-fuzz/fuzz-corpus/$t" "$top/tests/fuzz/corpus/$t" > "build-fuzz/fuzz-logs/$t.log" 2>&1
}

status=0
pids=()
names=()
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
    run_one "$t" &
    pids+=($!)
    names+=("$t")
done
for i in "${!pids[@]}"; do
    t=${names[$i]}
    if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/fuzz-logs/$t.log")
    echo "$t: $result, ${runs:-?} executions in ${seconds} s"
    if [ $merge -eq 1 ] && [ $result = ok ]; then
        "$top/build-fuzz/tests/fuzz/fuzz_$t" -merge=1 "$top/tests/fuzz/corpus/$t" "$top/build-fuzz/fuzz-corpus/$t" \
            > "build-fuzz/fuzz-logs/$t.merge.log" 2>&1
    fi
done
exit $status
