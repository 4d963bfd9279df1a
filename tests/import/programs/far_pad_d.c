/* Flash data ahead of the code: four such modules fill the first 128 KiB. */
#include <avr/pgmspace.h>
const unsigned char far_pad_d1[16350] PROGMEM = {1, 2, 3};
const unsigned char far_pad_d2[16350] PROGMEM = {4, 5, 6};
