; Executes a word that is no AVR instruction.
    .global main
main:
    .word 0x0001
    rjmp main
