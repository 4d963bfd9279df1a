/* The start-up pieces of libcAVR.a: what runs from reset to main and from
   exit to the stop, each piece a module of its own, so that a program gets
   only the pieces it needs (as avr-libc and libgcc arrange with the sections
   .init0 to .fini0).

   Assembled once per piece and architecture (-mmcu=<arch> -DPIECE_<name>)
   and archived in this order, first in libcAVR.a:

     crt_init        __init: zero register, status, stack pointer (EIND)
     crt_copy_data   __do_copy_data: "idata" to "data"    when a module names it
     crt_clear_bss   __do_clear_bss: "bss" to 0           when a module names it
     crt_ctors       __do_global_ctors, last entry first  when a module names it
     crt_main        call main; exit and _exit fall through from here
     crt_atexit_run  the atexit functions, newest first   when atexit is linked
     crt_dtors       __do_global_dtors, first entry first when a module names it
     crt_stop        interrupts off, __stop_program: a jump to itself
     crt_atexit      atexit() (not a piece of the sequence)

   The code of each piece is in the section .qlink.startup: the importer
   marks it as running on into the next module's code, and the linker places
   such segments next to each other. The library search extracts modules in
   archive order, so the pieces a program needs end up back to back and run
   as one sequence; the ones it does not need are simply absent. The vector
   table of the start-up module (crtAVR.S) jumps to __init.

   Only the architecture matters here (the device's stack top is the symbol
   __stack, which the start-up module defines), and the I/O addresses used
   are those of every AVR core.

   The reduced core (avrtiny) has only r16 to r31, with the zero register in
   r17 and r18, r19, r28, r29 saved by a called function; it has no LPM, ADIW,
   SBIW or LDD/STD, and reads flash through the data space from
   __AVR_TINY_PM_BASE_ADDRESS__ on. Its variants below are marked so. */

#define SREG 0x3F
#define SPL 0x3D
#define SPH 0x3E
#define RAMPD 0x38
#define RAMPX 0x39
#define RAMPY 0x3A
#define RAMPZ 0x3B
#define EIND 0x3C

#ifdef __AVR_HAVE_JMP_CALL__
#define XCALL call
#else
#define XCALL rcall
#endif

#ifdef __AVR_HAVE_EIJMP_EICALL__
#define XICALL eicall
#else
#define XICALL icall
#endif

#ifdef __AVR_TINY__
#define ZERO r17
#else
#define ZERO r1
#endif

/* Register pair moves, as libgcc writes them: with MOVW the high half is
   a comment. Write the high half first. */
#ifdef __AVR_HAVE_MOVW__
#define mov_l movw
#define mov_h ;
#else
#define mov_l mov
#define mov_h mov
#endif

#ifdef PIECE_init
        .section .qlink.startup, "ax", @progbits
        .global __init
__init:
        clr     ZERO
        out     SREG, ZERO
        ldi     r28, lo8(__stack)
#ifdef __AVR_HAVE_SPH__
        ldi     r29, hi8(__stack)
        out     SPH, r29
#endif
        out     SPL, r28
#ifdef __AVR_HAVE_EIJMP_EICALL__
        /* Indirect calls reach the lowest 128 KiB, where all code starts. */
        out     EIND, ZERO
#endif
#ifdef __AVR_HAVE_RAMPD__
        /* Where RAM extends beyond 64 KiB (avrxmega5, avrxmega7) the RAMP
           registers take part in every data access, and compiled code
           expects them 0; __vector_default also comes here, not just reset. */
        out     RAMPD, ZERO
        out     RAMPX, ZERO
        out     RAMPY, ZERO
        out     RAMPZ, ZERO
#endif
        /* An interrupt without a handler restarts the program unless the
           program defines ISR(BADISR_vect). */
        .weak   __vector_default
        .set    __vector_default, __init
        /* The pieces every program has. */
        .global __call_main
#endif

#ifdef PIECE_copy_data
        .section .qlink.startup, "ax", @progbits
        .global __do_copy_data
__do_copy_data:
#ifdef __AVR_TINY__
        ldi     r18, hi8(__data_end)
        ldi     r26, lo8(__data_start)
        ldi     r27, hi8(__data_start)
        ldi     r30, lo8(__idata_start + __AVR_TINY_PM_BASE_ADDRESS__)
        ldi     r31, hi8(__idata_start + __AVR_TINY_PM_BASE_ADDRESS__)
        rjmp    2f
1:      ld      r19, Z+
        st      X+, r19
2:      cpi     r26, lo8(__data_end)
        cpc     r27, r18
        brne    1b
#else
        ldi     r17, hi8(__data_end)
        ldi     r26, lo8(__data_start)
        ldi     r27, hi8(__data_start)
        ldi     r30, lo8(__idata_start)
        ldi     r31, hi8(__idata_start)
#ifdef __AVR_HAVE_ELPM__
        ldi     r16, hh8(__idata_start)
        out     RAMPZ, r16
#endif
        rjmp    2f
1:
#if defined(__AVR_HAVE_ELPMX__)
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
#ifdef __AVR_HAVE_RAMPD__
        /* RAMPZ also extends data accesses through Z there: back to 0. */
        out     RAMPZ, r1
#endif
#endif
#endif

#ifdef PIECE_clear_bss
        .section .qlink.startup, "ax", @progbits
        .global __do_clear_bss
__do_clear_bss:
        ldi     r18, hi8(__bss_end)
        ldi     r26, lo8(__bss_start)
        ldi     r27, hi8(__bss_start)
        rjmp    2f
1:      st      X+, ZERO
2:      cpi     r26, lo8(__bss_end)
        cpc     r27, r18
        brne    1b
#endif

/* The high byte the constructor and destructor loops compare with, in a
   register a called function keeps. */
#ifdef __AVR_TINY__
#define CTOR_END_HI r18
#else
#define CTOR_END_HI r17
#endif

#ifdef PIECE_ctors
        /* The table holds word addresses; __tablejump2__ (libgcc) reads an
           entry and jumps there. From the last entry down to the first, as
           libgcc's start-up code runs them. */
        .section .qlink.startup, "ax", @progbits
        .global __do_global_ctors
__do_global_ctors:
        ldi     CTOR_END_HI, pm_hi8(__ctors_start)
        ldi     r28, pm_lo8(__ctors_end)
        ldi     r29, pm_hi8(__ctors_end)
#ifdef __AVR_HAVE_EIJMP_EICALL__
        ldi     r16, pm_hh8(__ctors_end)
#endif
        rjmp    2f
1:
#ifdef __AVR_TINY__
        subi    r28, 1
        sbci    r29, 0
#else
        sbiw    r28, 1
#endif
#ifdef __AVR_HAVE_EIJMP_EICALL__
        sbc     r16, r1
        mov     r24, r16
#endif
        mov_h   r31, r29
        mov_l   r30, r28
        XCALL   __tablejump2__
2:      cpi     r28, pm_lo8(__ctors_start)
        cpc     r29, CTOR_END_HI
#ifdef __AVR_HAVE_EIJMP_EICALL__
        ldi     r24, pm_hh8(__ctors_start)
        cpc     r16, r24
#endif
        brne    1b
#endif

#ifdef PIECE_main
        .section .qlink.startup, "ax", @progbits
        .global __call_main
__call_main:
        XCALL   main
        /* main's return value stays in r24:r25, exit's argument too: the
           stop leaves it there for whoever watches. */
        .global _exit
_exit:
        .weak   exit
        .set    exit, _exit
        .global __stop_program
#endif

#ifdef PIECE_atexit_run
        /* Every function registered with atexit, the newest first, each
           unlinked before it runs (as avr-libc's exit does). */
        .section .qlink.startup, "ax", @progbits
        .global __run_atexit
__run_atexit:
1:      lds     r26, __atexit_list
        lds     r27, __atexit_list + 1
#ifdef __AVR_TINY__
        cp      r26, ZERO
        cpc     r27, ZERO
#else
        sbiw    r26, 0
#endif
        breq    2f
        ld      r30, X+
        ld      r31, X+
        ld      r24, X+
        ld      r25, X
        sts     __atexit_list + 1, r25
        sts     __atexit_list, r24
        XICALL
        rjmp    1b
2:
#endif

#ifdef PIECE_dtors
        /* From the first entry up to the last, as libgcc's exit code runs them. */
        .section .qlink.startup, "ax", @progbits
        .global __do_global_dtors
__do_global_dtors:
        ldi     CTOR_END_HI, pm_hi8(__dtors_end)
        ldi     r28, pm_lo8(__dtors_start)
        ldi     r29, pm_hi8(__dtors_start)
#ifdef __AVR_HAVE_EIJMP_EICALL__
        ldi     r16, pm_hh8(__dtors_start)
#endif
        rjmp    2f
1:
#ifdef __AVR_HAVE_EIJMP_EICALL__
        mov     r24, r16
#endif
        mov_h   r31, r29
        mov_l   r30, r28
        XCALL   __tablejump2__
#ifdef __AVR_TINY__
        subi    r28, 0xFF
        sbci    r29, 0xFF
#else
        adiw    r28, 1
#endif
#ifdef __AVR_HAVE_EIJMP_EICALL__
        adc     r16, r1
#endif
2:      cpi     r28, pm_lo8(__dtors_end)
        cpc     r29, CTOR_END_HI
#ifdef __AVR_HAVE_EIJMP_EICALL__
        ldi     r24, pm_hh8(__dtors_end)
        cpc     r16, r24
#endif
        brne    1b
#endif

#ifdef PIECE_stop
        /* The end of the sequence: nothing runs on from here. */
        .text
        cli
        .global __stop_program
__stop_program:
        rjmp    __stop_program
#endif

#ifdef PIECE_atexit
        /* int atexit(void (*f)(void)): 0 when f is registered, 1 when no
           memory is left for it; the list lives on the heap, newest first. */
        .text
        .global atexit
atexit:
        push    r28
        push    r29
        mov_h   r29, r25
        mov_l   r28, r24
        ldi     r24, 4
        ldi     r25, 0
        XCALL   malloc
#ifdef __AVR_TINY__
        /* No SBIW, no STD; r18 and r19 are the caller's here. */
        cp      r24, ZERO
        cpc     r25, ZERO
        breq    1f
        mov     r31, r25
        mov     r30, r24
        st      Z+, r28
        st      Z+, r29
        lds     r20, __atexit_list
        lds     r21, __atexit_list + 1
        st      Z+, r20
        st      Z, r21
#else
        sbiw    r24, 0
        breq    1f
        mov_h   r31, r25
        mov_l   r30, r24
        std     Z + 1, r29
        st      Z, r28
        lds     r18, __atexit_list
        lds     r19, __atexit_list + 1
        std     Z + 3, r19
        std     Z + 2, r18
#endif
        sts     __atexit_list + 1, r25
        sts     __atexit_list, r24
        ldi     r24, 0
        ldi     r25, 0
        rjmp    2f
1:      ldi     r24, 1
        ldi     r25, 0
2:      pop     r29
        pop     r28
        ret

        .section .bss
        .global __atexit_list
__atexit_list:
        .skip   2
        /* The list must start empty; exit must run it. */
        .global __do_clear_bss
        .global __run_atexit
#endif
