/* Start-up module for programs linked with qlink.

   Assembled once per device (-mmcu) by the device generator
   (gen_devices.py), which passes the vector count it also writes into the
   device file (-DQLINK_VECTOR_COUNT); the vector width (JMP where the device
   has it, RJMP otherwise) and the end of RAM come from the device's own
   header. The module is the first
   input of every link, so its sections fix the order of qlink's areas:

     flash: vector, func_lit, stubs, lit, idata, text
     RAM: data, bss, noinit, tail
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

#ifndef QLINK_VECTOR_COUNT
#error "QLINK_VECTOR_COUNT: the device generator passes the vector count"
#endif

/* The reduced core (avrtiny) has only r16 to r31: its zero register is r17,
   and it reads flash through the data space, where flash starts at
   __AVR_TINY_PM_BASE_ADDRESS__. */
#ifdef __AVR_TINY__
#define ZERO r17
#define END_HI r18
#define BYTE r19
#else
#define ZERO r1
#define END_HI r17
#define BYTE r0
#endif

        .section .qlink.vector, "ax", @progbits
        .global __vectors
__vectors:
        XJMP    __init
        /* A loop, not a recursive macro: xmega devices have up to 127 vectors. */
        .altmacro
        .macro  vector_entry n
        XJMP    __vector_\n
        .endm
        .set    vector_number, 1
        .rept   QLINK_VECTOR_COUNT-1
        vector_entry %vector_number
        .set    vector_number, vector_number+1
        .endr

        /* The table of function addresses the code compressor may rewrite. */
        .section .qlink.func_lit, "a", @progbits
        .global __func_lit_start
__func_lit_start:

        /* The jump stubs the linker makes for gs() references to code above
           128 KiB: right behind the vectors (func_lit is empty), where a
           16-bit word address reaches them. */
        .section .qlink.stubs, "ax", @progbits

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
        clr     ZERO
        out     _SFR_IO_ADDR(SREG), ZERO
        ldi     r28, lo8(RAMEND)
        ldi     r29, hi8(RAMEND)
#ifdef _HAVE_AVR_STACK_POINTER_HI
        out     _SFR_IO_ADDR(SPH), r29
#endif
        out     _SFR_IO_ADDR(SPL), r28
#ifdef __AVR_HAVE_EIJMP_EICALL__
        /* Indirect calls reach the lowest 128 KiB, where all code starts. */
        out     _SFR_IO_ADDR(EIND), ZERO
#endif

        .global __do_copy_data
__do_copy_data:
        ldi     END_HI, hi8(__data_end)
        ldi     r26, lo8(__data_start)
        ldi     r27, hi8(__data_start)
#ifdef __AVR_TINY__
        ldi     r30, lo8(__idata_start + __AVR_TINY_PM_BASE_ADDRESS__)
        ldi     r31, hi8(__idata_start + __AVR_TINY_PM_BASE_ADDRESS__)
#else
        ldi     r30, lo8(__idata_start)
        ldi     r31, hi8(__idata_start)
#endif
#if defined(__AVR_HAVE_ELPM__) && defined(RAMPZ)
        ldi     r16, hh8(__idata_start)
        out     _SFR_IO_ADDR(RAMPZ), r16
#endif
        rjmp    2f
1:
#ifdef __AVR_TINY__
        ld      BYTE, Z+
#elif defined(__AVR_HAVE_ELPMX__)
        elpm    BYTE, Z+
#elif defined(__AVR_HAVE_LPMX__)
        lpm     BYTE, Z+
#else
        lpm
        adiw    r30, 1
#endif
        st      X+, BYTE
2:      cpi     r26, lo8(__data_end)
        cpc     r27, END_HI
        brne    1b

        .global __do_clear_bss
__do_clear_bss:
        ldi     END_HI, hi8(__bss_end)
        ldi     r26, lo8(__bss_start)
        ldi     r27, hi8(__bss_start)
        rjmp    2f
1:      st      X+, ZERO
2:      cpi     r26, lo8(__bss_end)
        cpc     r27, END_HI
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
