; Programs that reach outside the device's memory, one per -D name. The
; runner must stop each with a reason, never touch host memory beyond the
; simulated device.
#include <avr/io.h>
    .global main
main:
#if defined(LDS_FAR)
    lds r24, 0xFFFF
#elif defined(STS_FAR)
    sts 0xFFFF, r24
#elif defined(LPM_FAR)
    ; Z = 0xFFFF: past the end of a flash smaller than 64 KiB
    ldi r30, 0xFF
    ldi r31, 0xFF
    lpm r24, Z
#elif defined(ELPM_FAR) || defined(SPM_ERASE_FAR)
    ; RAMPZ:Z = 0xFF0000, far past the flash of any device
    ldi r24, 0xFF
    out _SFR_IO_ADDR(RAMPZ), r24
    clr r30
    clr r31
#if defined(ELPM_FAR)
    elpm r24, Z
#else
    ldi r24, (1 << PGERS) | (1 << SPMEN)
    out _SFR_IO_ADDR(SPMCSR), r24
    spm
#endif
#else
#error no case selected
#endif
    ret
