; Assembly with typed functions: its line table is all the debug information
; there is, so qlink-import -g names the functions by their symbols.
    .text
    .global asm_double
    .type asm_double, @function
asm_double:
    add r24, r24
    adc r25, r25
    ret
    .size asm_double, .-asm_double

    .type asm_local, @function
asm_local:
    ldi r24, 7
    ldi r25, 0
    rcall asm_double
    ret
    .size asm_local, .-asm_local

    .global asm_entry
    .type asm_entry, @function
asm_entry:
    rjmp asm_local
    .size asm_entry, .-asm_entry
