/* Start-up module for programs linked with qlink.

   Assembled once per device (-mmcu) so that the vector count, the vector
   width (JMP on devices with more than 8 KiB of flash, RJMP otherwise) and
   the end of RAM come from the device's own header. The module is the first
   input of every link, so its sections fix the order of qlink's areas:

     flash: vector, func_lit, lit, idata, text      RAM: data, bss, noinit, tail
     and eeprom on its own.

   The sections named ".qlink.<area>" go to the area <area> unchanged; the
   importer knows that convention. The areas' end symbols (__data_end,
   __bss_end ...) are made by the linker. Vector N jumps to __vector_N: a
   program's ISR() defines it, otherwise the default library supplies one
   that goes to __bad_interrupt. */

#include <avr/io.h>

#ifdef __AVR_HAVE_JMP_CALL__
#define XJMP jmp
#define XCALL call
#define VECTOR_WIDTH 4
#else
#define XJMP rjmp
#define XCALL rcall
#define VECTOR_WIDTH 2
#endif

#define VECTOR_COUNT (_VECTORS_SIZE / VECTOR_WIDTH)

        .section .qlink.vector, "ax", @progbits
        .global __vectors
__vectors:
        XJMP    __init
        .altmacro
        .macro  vector_entries from, to
        XJMP    __vector_\from
        .if     \to-\from
        vector_entries %(\from+1), \to
        .endif
        .endm
        vector_entries 1, %(VECTOR_COUNT-1)

        /* The table of function addresses the code compressor may rewrite. */
        .section .qlink.func_lit, "a", @progbits
        .global __func_lit_start
__func_lit_start:

        .section .qlink.lit, "a", @progbits

        /* Flash copy of the initial values; the linker keeps idata and data
           the same size, so one loop copies them. */
        .section .qlink.idata, "a", @progbits
        .global __idata_start
__idata_start:

        .section .qlink.text, "ax", @progbits
        .global __text_start
__text_start:
        .global __init
__init:
        clr     r1
        out     _SFR_IO_ADDR(SREG), r1
        ldi     r28, lo8(RAMEND)
        ldi     r29, hi8(RAMEND)
        out     _SFR_IO_ADDR(SPH), r29
        out     _SFR_IO_ADDR(SPL), r28
#ifdef __AVR_HAVE_EIJMP_EICALL__
        /* Indirect calls reach the lowest 128 KiB, where all code starts. */
        out     _SFR_IO_ADDR(EIND), r1
#endif

        .global __do_copy_data
__do_copy_data:
        ldi     r17, hi8(__data_end)
        ldi     r26, lo8(__data_start)
        ldi     r27, hi8(__data_start)
        ldi     r30, lo8(__idata_start)
        ldi     r31, hi8(__idata_start)
#ifdef __AVR_HAVE_ELPM__
        ldi     r16, hh8(__idata_start)
        out     _SFR_IO_ADDR(RAMPZ), r16
#endif
        rjmp    2f
1:
#ifdef __AVR_HAVE_ELPMX__
        elpm    r0, Z+
#elif defined(__AVR_HAVE_LPMX__)
        lpm     r0, Z+
#else
        lpm
        adiw    r30, 1
#endif
        st      X+, r0
2:      cpi     r26, lo8(__data_end)
        cpc     r27, r17
        brne    1b

        .global __do_clear_bss
__do_clear_bss:
        ldi     r17, hi8(__bss_end)
        ldi     r26, lo8(__bss_start)
        ldi     r27, hi8(__bss_start)
        rjmp    2f
1:      st      X+, r1
2:      cpi     r26, lo8(__bss_end)
        cpc     r27, r17
        brne    1b

        XCALL   main
        /* main's return value stays in r24:r25 for whoever watches the stop. */
        .global exit
        .global _exit
exit:
_exit:
        cli
        .global __stop_program
__stop_program:
        sleep
        rjmp    __stop_program

        /* An interrupt without a handler: like avr-libc, go to
           __vector_default, which a program may define with ISR(BADISR_vect)
           and which otherwise is the reset address. */
        .global __bad_interrupt
__bad_interrupt:
        XJMP    __vector_default

        .section .qlink.data, "aw", @progbits
        .global __data_start
__data_start:

        .section .qlink.bss, "aw", @nobits
        .global __bss_start
__bss_start:

        .section .qlink.noinit, "aw", @nobits
        .global __noinit_start
__noinit_start:

        /* Empty area placed after all RAM areas: the heap starts here. */
        .section .qlink.tail, "aw", @nobits
        .global __heap_start
__heap_start:

        .section .qlink.eeprom, "a", @progbits
        .global __eeprom_start
__eeprom_start:
