#!/bin/sh
# Builds the archive of default interrupt handlers for one AVR architecture.
#
#   vectors.sh AVR_AS AVR_AR ARCH COUNT OUTPUT.a
#
# qlink's object format has no weak symbols, so every vector the start-up
# module names gets its own archive module: __vector_N jumps to
# __bad_interrupt. The library search extracts a module only when no object
# defines that vector with ISR(). __vector_default, the target of
# __bad_interrupt, restarts the program (a jump to the start-up code, so the
# code compressor sees a jump into "text") unless a program defines it with
# ISR(BADISR_vect).
set -eu
as=$1 ar=$2 arch=$3 count=$4 out=$5
case $arch in
    avr2|avr25|avr4) jump=rjmp ;;
    *) jump=jmp ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=1
while [ "$n" -le "$count" ]; do
    printf '\t.text\n\t.global __vector_%d\n__vector_%d:\n\t%s __bad_interrupt\n' "$n" "$n" "$jump" |
        "$as" -mmcu="$arch" -o "$work/__vector_$n.o" -
    n=$((n + 1))
done
printf '\t.text\n\t.global __vector_default\n__vector_default:\n\t%s __init\n' "$jump" |
    "$as" -mmcu="$arch" -o "$work/__vector_default.o" -
rm -f "$out"
(cd "$work" && "$ar" rc vectors.a __vector_*.o)
mv "$work/vectors.a" "$out"
