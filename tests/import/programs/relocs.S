/* Assembly that uses every relocation type the importer translates, each
   inside a global symbol so the comparison can find it in both images. */
#ifdef __AVR_HAVE_JMP_CALL__
#define XCALL call
#define XJMP jmp
#else
#define XCALL rcall
#define XJMP rjmp
#endif

        .section .progmem.tables, "a", @progbits
        .global flash_table
flash_table:
        .word   gs(helper_c)            ; R_AVR_16_PM
        .word   pm(helper_c + 2)
        .word   counter_c               ; R_AVR_16 to RAM
        .byte   lo8(counter_c + 1)      ; R_AVR_8_LO8
        .byte   __vectors + 5           ; R_AVR_8 (the start-up module's table is at 0)
        .word   flash_table             ; R_AVR_16 to flash

        .data
        .global ram_table
ram_table:
        .word   gs(asm_entry)           ; function pointer in initial values
        .word   counter_c + 2
        .byte   lo8(flash_table)

        .text
        .global asm_entry
asm_entry:
        XCALL   helper_c                ; R_AVR_CALL or R_AVR_13_PCREL
        rcall   helper_c                ; R_AVR_13_PCREL to another module
        ldi     r24, lo8(counter_c)     ; R_AVR_LO8_LDI
        ldi     r25, hi8(counter_c + 3) ; R_AVR_HI8_LDI
        ldi     r26, hh8(flash_table)   ; R_AVR_HH8_LDI
        subi    r30, lo8(-(ram_table))  ; R_AVR_LO8_LDI_NEG
        sbci    r31, hi8(-(ram_table))  ; R_AVR_HI8_LDI_NEG
        ldi     r27, hh8(-(flash_table)) ; R_AVR_HH8_LDI_NEG
        ldi     r22, pm_lo8(helper_c)   ; R_AVR_LO8_LDI_PM
        ldi     r23, pm_hi8(helper_c)   ; R_AVR_HI8_LDI_PM
        ldi     r21, pm_hh8(helper_c)   ; R_AVR_HH8_LDI_PM
        ldi     r20, lo8(gs(asm_tail))  ; R_AVR_LO8_LDI_GS
        ldi     r19, hi8(gs(asm_tail))  ; R_AVR_HI8_LDI_GS
        subi    r18, pm_lo8(-(asm_tail)) ; R_AVR_LO8_LDI_PM_NEG
        sbci    r17, pm_hi8(-(asm_tail)) ; R_AVR_HI8_LDI_PM_NEG
        ldi     r16, pm_hh8(-(asm_tail)) ; R_AVR_HH8_LDI_PM_NEG
        lds     r24, counter_c          ; R_AVR_16 in an instruction
        sts     ram_table + 1, r24
        tst     r24
        breq    1f                      ; R_AVR_7_PCREL, resolved by the importer
        rjmp    asm_tail                ; R_AVR_13_PCREL, resolved by the importer
1:      XJMP    helper_c
        .section .text.other, "ax", @progbits
        .global asm_tail
asm_tail:
        rjmp    asm_entry               ; across sections of one module, same area
        ret
