#!/usr/bin/env bash
# What a new user does once qlink is built: install it into a prefix, then,
# with the installed programs alone, build the example project with make and
# with CMake, run it in the simulator and see what -O saves.
#
# Usage: new_user.sh BUILD_DIR SOURCE_DIR
#
# The build tree is out of reach of the installed programs: the user's PATH
# holds the prefix and the system folders only, the examples are copies
# outside the repository, no installed file names the build tree (the device
# files name the prefix), and an installed qlink never reads a build tree's
# device files (it finds its own beside itself: the message for a missing
# one names the prefix). Where the system lets the test make a mount
# namespace (root, or user namespaces), the user's steps run with the build
# tree gone: an empty file system lies over it, seen by those steps only,
# while the other tests go on using it.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }
# Runs a command quietly; on failure shows what it printed.
quiet() {
    local log=$work/last.log
    "$@" > "$log" 2>&1 || { cat "$log"; fail "$*"; }
}

# The user's steps, with the installed programs alone (the examples copied
# into $work, the programs in $prefix).
user_steps() {
    # The user's shell.
    export PATH="$prefix/bin:/usr/local/bin:/usr/bin:/bin"
    export HOME=$work/home
    unset ZRX_LIB ZRXAVR_LINKER_OPTS MAKEFLAGS MFLAGS
    mkdir -p "$HOME"
    cp -r "$src/examples/blink-uart" "$src/examples/cmake" "$work/"
    # Whatever a build in the repository's own copy left there is not the user's.
    make -s -C "$work/blink-uart" clean > /dev/null
    rm -rf "$work/cmake/build"
    [ "$(command -v qlink)" = "$prefix/bin/qlink" ] || fail "qlink on PATH is $(command -v qlink)"

    # What the program prints: ten blinks, at the serial port's line ends.
    {
        printf 'blink-uart: 10 blinks on PB5\r\n'
        for i in 1 2 3 4 5 6 7 8 9 10; do printf 'blink %d: on\r\nblink %d: off\r\n' "$i" "$i"; done
        printf 'done\r\n'
    } > "$work/expected.out"
    same_output() { cmp -s "$work/expected.out" "$1" || fail "$2 printed $(head -c 300 "$1" | od -c | head -5)"; }

    step "make (examples/blink-uart)"
    cd "$work/blink-uart"
    quiet make
    sizes=$(grep -E '^flash: [0-9]+ bytes; with -O: [0-9]+ bytes' "$work/last.log") || fail "make printed no sizes"
    plain=$(echo "$sizes" | awk '{ print $2 }')
    compressed=$(echo "$sizes" | awk '{ print $6 }')
    [ "$compressed" -le "$plain" ] || fail "-O made it larger: $sizes"
    echo "$sizes"
    echo "-O saving: $((plain - compressed)) bytes of $plain"

    step "make size"
    quiet make size
    for memory in Flash RAM EEPROM; do
        [ "$(grep -c "^$memory: .* of .* bytes" "$work/last.log")" = 2 ] || fail "make size: no $memory line for both links"
    done
    grep -q "left for the stack" "$work/last.log" || fail "make size: no room for the stack"

    step "make sim, make sim-O"
    make -s sim > sim.out 2> sim.err || fail "make sim: $(cat sim.err)"
    same_output sim.out "make sim"
    make -s sim-O > sim-O.out 2> sim-O.err || fail "make sim-O: $(cat sim-O.err)"
    same_output sim-O.out "make sim-O"

    step "make flash"
    # avrdude runs only with FLASH=yes; a stand-in records how it is called.
    printf '#!/bin/sh\necho "$@" > "%s/avrdude.args"\n' "$work" > "$work/avrdude"
    chmod +x "$work/avrdude"
    quiet make flash AVRDUDE="$work/avrdude"
    grep -qF "$work/avrdude -p atmega328p -c arduino -P /dev/ttyACM0 -U flash:w:blink-uart-O.hex:i" "$work/last.log" ||
        fail "make flash printed no avrdude command"
    [ ! -e "$work/avrdude.args" ] || fail "make flash ran avrdude without FLASH=yes"
    quiet make flash AVRDUDE="$work/avrdude" FLASH=yes
    grep -qxF -- "-p atmega328p -c arduino -P /dev/ttyACM0 -U flash:w:blink-uart-O.hex:i" "$work/avrdude.args" ||
        fail "make flash FLASH=yes did not run avrdude as printed"

    step "cmake (examples/cmake)"
    cd "$work/cmake"
    quiet cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=avr-qlink.cmake
    quiet cmake --build build
    [ "$(grep -c '^Flash: ' "$work/last.log")" = 2 ] || fail "the CMake build printed no memory report for both links"
    cmake --build build --target sim > sim.log 2>&1 || fail "cmake --build build --target sim: $(cat sim.log)"
    grep -v '^\[\|^Built target\|^Scanning' sim.log | sed '/^$/d' > sim.out || true
    same_output sim.out "the CMake build's sim"
    cmp -s build/blink-uart.hex "$work/blink-uart/blink-uart.hex" || fail "the CMake build's image differs from make's"
    cmp -s build/blink-uart-O.hex "$work/blink-uart/blink-uart-O.hex" || fail "the CMake build's -O image differs from make's"

    step "a device file by its name from another folder"
    mkdir "$work/elsewhere"
    cd "$work/elsewhere"
    if qlink @atmega4809.rsp main.o > out.txt 2> err.txt; then fail "@atmega4809.rsp linked"; fi
    expected="not in the current folder, nor among the device files of this qlink in $prefix/share/qlink/devices"
    grep -qF "$expected" err.txt || fail "the message for a missing device file: $(cat err.txt)"
    qlink @atmega328p.rsp -o blink "$work/blink-uart/main.o" "$work/blink-uart/uart.o" "$work/blink-uart/timer.o" \
        > out.txt 2> err.txt || fail "qlink @atmega328p.rsp from another folder: $(cat err.txt)"
    cmp -s blink.hex "$work/blink-uart/blink-uart.hex" || fail "the link from another folder differs"
}

if [ "${3:-}" = --user-steps ]; then
    # Inside the mount namespace: the build tree is an empty folder now.
    work=$4
    prefix=$5
    [ -z "$(ls -A "$build")" ] || fail "the build tree is still visible"
    user_steps
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qlink-new-user.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A prefix with a blank, as a home folder may have: the device files quote it.
prefix="$work/qlink prefix"

step "cmake --install $build --prefix $prefix"
quiet cmake --install "$build" --prefix "$prefix"
for program in qlink qlink-import qlink-run; do
    [ -x "$prefix/bin/$program" ] || fail "$program is not installed in $prefix/bin"
    if readelf -d "$prefix/bin/$program" | grep -E 'RPATH|RUNPATH' | grep -qF "$build"; then
        fail "$program looks for libraries in the build tree"
    fi
done
[ -f "$prefix/share/qlink/devices/atmega328p.rsp" ] || fail "no device file atmega328p.rsp in $prefix/share/qlink/devices"
[ -f "$prefix/share/qlink/avr5/libcAVR.a" ] || fail "no libcAVR.a in $prefix/share/qlink/avr5"
if grep -rlF "$build" "$prefix/share" > "$work/named.txt"; then
    fail "installed files name the build tree: $(head -3 "$work/named.txt")"
fi
grep -qxF -- "\"-L$prefix/share/qlink/avr5\"" "$prefix/share/qlink/devices/atmega328p.rsp" ||
    fail "the installed atmega328p.rsp does not name $prefix/share/qlink/avr5"

# An empty file system over the build tree, in a mount namespace of this
# test's own: possible as root or with user namespaces.
hidable=yes
case "$work/" in "$build"/*) hidable=no ;; esac # the work folder itself lies in the build tree
if [ $hidable = yes ] && unshare --mount --propagation private sh -c 'mount -t tmpfs qlink-probe "$1"' _ "$work" 2> /dev/null; then
    step "the build tree hidden from the user's steps (a mount namespace with an empty file system over $build)"
    unshare --mount --propagation private \
        bash -c 'mount -t tmpfs qlink-hidden "$1" && exec bash "$2" "$1" "$3" --user-steps "$4" "$5"' \
        _ "$build" "$0" "$src" "$work" "$prefix" || fail "the user's steps without the build tree"
else
    step "no mount namespace here (unshare --mount is not permitted): the build tree stays, out of reach as checked above"
    user_steps
fi
echo "all steps passed"
