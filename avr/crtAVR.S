/* Start-up module for programs linked with qlink.

   Assembled once per device (-mmcu) by the device generator
   (gen_devices.py), which passes the vector count it also writes into the
   device file (-DQLINK_VECTOR_COUNT); the vector width (JMP where the device
   has it, RJMP otherwise) and the end of RAM come from the device's own
   header. The module is the first input of every link, so its sections fix
   the order of qlink's areas:

     flash: vector, func_lit, stubs, ctors, dtors, lit, idata, text
     RAM:   data, bss, noinit, tail            and eeprom on its own.

   The sections named ".qlink.<area>" go to the area <area> unchanged; the
   importer knows that convention. The areas' end symbols (__data_end,
   __bss_end, __ctors_end ...) are made by the linker.

   Vector 0 jumps to __init, the first of the start-up pieces of libcAVR.a
   (startup_pieces.S: stack, data, bss, constructors, main, exit), of which
   a program gets only those it needs. Vector N jumps to __vector_N: a
   program's ISR() defines it; otherwise it is this module's weak alias of
   __bad_interrupt, so the table jumps there directly. */

#include <avr/io.h>

#ifdef __AVR_HAVE_JMP_CALL__
#define XJMP jmp
#define VECTOR_WIDTH 4
#else
#define XJMP rjmp
#define VECTOR_WIDTH 2
#endif

#ifndef QLINK_VECTOR_COUNT
#error "QLINK_VECTOR_COUNT: the device generator passes the vector count"
#endif

        .section .qlink.vector, "ax", @progbits
        .global __vectors
__vectors:
        XJMP    __init
        /* A loop, not a recursive macro: xmega devices have up to 127 vectors. */
        .altmacro
        .macro  vector_entry n
        XJMP    __vector_\n
        .weak   __vector_\n
        .set    __vector_\n, __bad_interrupt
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

        /* The constructor and destructor tables (word addresses) that the
           start-up pieces run; the linker makes __ctors_end and __dtors_end. */
        .section .qlink.ctors, "a", @progbits
        .global __ctors_start
__ctors_start:
        .section .qlink.dtors, "a", @progbits
        .global __dtors_start
__dtors_start:

        .section .qlink.lit, "a", @progbits

        /* Flash copy of the initial values; the linker keeps idata and data
           the same size, so one loop copies them. */
        .section .qlink.idata, "a", @progbits
        .global __idata_start
__idata_start:

        .section .qlink.text, "ax", @progbits
        .global __text_start
__text_start:
        /* An interrupt without a handler: like avr-libc, go to
           __vector_default, which a program may define with ISR(BADISR_vect)
           and which otherwise restarts the program (a weak alias of __init,
           so that the jump stays inside "text" for the code compressor). */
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

        /* The top of the stack, the device's last RAM address, unless the
           link defines __stack itself (-d__stack=...). */
        .weak   __stack
        .set    __stack, RAMEND
