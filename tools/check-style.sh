#!/usr/bin/env bash
# Checks the C++ sources against .clang-format and .clang-tidy.
# Usage: tools/check-style.sh BUILD_DIR (a configured build with compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/check-style.sh BUILD_DIR}
for tool in clang-format clang-tidy; do
    command -v "$tool" >/dev/null || { echo "missing dependency: $tool (run tools/setup.sh)" >&2; exit 1; }
done
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json" >&2; exit 1; }

# The AVR C programs of the program suite keep their own style.
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' | grep -v '^tests/programs/.*\.h$')
clang-format --dry-run -Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files formatted"

# Lint the linker and the importer (the code that reads users' input).
mapfile -t linted < <(git ls-files 'src/*.cpp' 'tools/qlink-import/*.cpp')
printf '%s\n' "${linted[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null
echo "clang-tidy: ${#linted[@]} files clean"

# The manual pages of man/ render without a warning, and the OPTIONS section of
# qlink(1) has an entry for every option: those of the usage text, every letter
# the option parser takes (the usage text leaves some out) and the "off" forms.
shopt -s nullglob
manuals=(man/*.1)
shopt -u nullglob
if [ "${#manuals[@]}" -gt 0 ]; then
    command -v groff >/dev/null || { echo "missing dependency: groff (run tools/setup.sh)" >&2; exit 1; }
    for page in "${manuals[@]}"; do
        warnings=$(groff -ww -z -man "$page" 2>&1)
        [ -z "$warnings" ] || { echo "$page: groff warns: $warnings" >&2; exit 1; }
    done
    if [ -f man/qlink.1 ]; then
        usage=$("$build/qlink" '-?' || true)
        mapfile -t options < <({
            sed -n 's/^ *\(-[A-Za-z]\).*/\1/p' <<< "$usage"
            sed -n "s/^ *case '\([A-Za-z]\)':.*/-\1/p" src/driver/command_line.cpp
            printf '%s\n' -G0 -g0
        } | sort -u)
        [ "${#options[@]}" -gt 10 ] || { echo "no options read from the usage text of $build/qlink" >&2; exit 1; }
        entries=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' man/qlink.1 | grep '^\.')
        for option in "${options[@]}" @; do
            escaped=${option/-/\\-}
            grep -qF -- "$escaped" <<< "$entries" ||
                { echo "man/qlink.1: no entry for option $option in OPTIONS" >&2; exit 1; }
        done
    fi
    echo "manual pages: ${#manuals[@]} render without warnings"
fi

# Every source file of the linker and its tools has a line in the README's Source map.
missing=0
while read -r file; do
    stem=${file%.*}
    if ! grep -qF "\`$stem." README.md && ! grep -qF "\`$file\`" README.md; then
        echo "README Source map: no line for $file" >&2
        missing=1
    fi
done < <(git ls-files 'src/*' 'tools/*')
[ "$missing" = 0 ]
echo "Source map: every file of src/ and tools/ listed"
