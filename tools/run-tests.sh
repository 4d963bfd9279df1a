#!/usr/bin/env bash
# Builds qlink three ways and runs the tests: a plain build and a build with
# AddressSanitizer + UBSan run every test; a Release build (the optimised
# build users install) runs the unit and end-to-end tests. Warnings are
# errors, a test group whose dependency is missing stops the run, and the
# sources must pass clang-format and clang-tidy. Last, the fuzz targets
# (clang, libFuzzer, ASan+UBSan) run for a short while each on their
# committed corpora; tools/fuzz.sh runs them longer by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
strict=(-DQLINK_WERROR=ON -DQLINK_REQUIRE_ALL_TESTS=ON)

build_and_test() {
    local dir=$1 type=$2
    shift 2
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "${strict[@]}" "${cmake_extra[@]}"
    cmake --build "$dir" -j"$jobs" "${build_targets[@]}"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@"
}
build_targets=()

cmake_extra=(-DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
build_and_test build RelWithDebInfo
bash tools/check-style.sh build
cmake_extra=(-DQLINK_SANITIZE=ON)
build_and_test build-asan Debug
cmake_extra=()
# Release builds every C++ program and test, not what avr-gcc makes (the
# start-up files, the libraries, the program suite), which is the same in
# every build type and tested in the two builds above.
build_targets=(--target qlink qlink-import qlink-run e2e_tests link_tests util_tests compress_tests driver_tests
    import_tests runner_hex_tests container_bench link_floor)
build_and_test build-release Release -L '^(unit|e2e)$'
build_targets=()
# The fuzz targets only: about 30 s each, as many at once as there are cores.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLINK_SANITIZE=ON \
    -DQLINK_FUZZ=ON "${strict[@]}"
cmake --build build-fuzz -j"$jobs" --target fuzz_targets
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -L '^fuzz$'
