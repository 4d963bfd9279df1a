#!/usr/bin/env bash
# The Debian package: cpack -G DEB builds it from the build tree, and it holds
# the programs, the start-up modules, libraries and device files, with the
# device files naming the package's folders and the Depends field filled.
#
# Usage: package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qlink-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
shopt -s nullglob
packages=("$work"/qlink_*.deb)
[ "${#packages[@]}" = 1 ] || fail "cpack made ${#packages[@]} packages: $(ls "$work")"
deb=${packages[0]}
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' > "$work/files.txt"
for file in /usr/bin/qlink /usr/bin/qlink-import /usr/bin/qlink-run \
    /usr/share/qlink/devices/atmega328p.rsp /usr/share/qlink/devices/devices.txt \
    /usr/share/qlink/avr5/crtatmega328p.o /usr/share/qlink/avr5/libatmega328p.a /usr/share/qlink/avr5/libcAVR.a \
    /usr/share/qlink/avr5/libprintf_flt.a /usr/share/qlink/avr6/libcAVR.a /usr/share/doc/qlink/README.md; do
    grep -qxF "$file" "$work/files.txt" || fail "the package has no $file"
done
devices=$(grep -c '^/usr/share/qlink/devices/.*\.rsp$' "$work/files.txt")
listed=$(grep -vc '^#' "$build/avr/devices/devices.txt")
[ "$devices" = "$listed" ] || fail "the package has $devices device files, the build $listed"
if grep -vE '^/usr/(bin|share/qlink|share/doc/qlink|share/man/man1)(/|$)|^/usr(/share(/doc|/man)?)?/?$' "$work/files.txt" \
    > "$work/stray.txt"; then
    fail "files outside the package's folders: $(head -3 "$work/stray.txt")"
fi
for manual in "$(dirname "$0")"/../../man/*.1; do
    [ -e "$manual" ] || continue
    grep -qxF "/usr/share/man/man1/$(basename "$manual")" "$work/files.txt" || fail "the package has no $manual"
done

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
grep -qxF -- "-L/usr/share/qlink/avr5" "$work/root/usr/share/qlink/devices/atmega328p.rsp" ||
    fail "the packaged atmega328p.rsp names $(head -1 "$work/root/usr/share/qlink/devices/atmega328p.rsp")"
if grep -rlF "$build" "$work/root/usr/share/qlink" > "$work/named.txt"; then
    fail "packaged files name the build tree: $(head -3 "$work/named.txt")"
fi
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in
*libc6*) echo "Depends: $depends" ;;
*) fail "the package's Depends field is '$depends'" ;;
esac
