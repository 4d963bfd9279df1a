#pragma once
// Intel HEX output of the code image and the EEPROM lines.
//
// The code image goes to the ".hex" file once the link has succeeded; the
// bytes of the area "eeprom" go to the ".eep" file record by record while pass
// two relocates them. Data records carry up to 20 bytes; code above 64 KiB is
// reached with extended segment address records.

#include <cstdint>
#include <cstdio>

#include "link/lksubs.h"

struct HexOutput {
    OutputFile eeprom;  // created by the first "eeprom" line of pass two
};

extern HexOutput hex_output;

// Writes count bytes meant for consecutive addresses from address on.
void write_hex_run(uint32_t address, const uint8_t* bytes, uint32_t count, FILE* out);
// The code image (used runs, or everything below flash_end with -F) and the
// end record, to out. A stored byte the records cannot carry (at or past
// flash_end, or past 1 MiB) is a counted error.
void write_image_records(FILE* out);
// write_image_records to the driver's HEX output.
void write_image_hex();
// end false: the current relocated text line as one EEPROM data record (the
// EEPROM file is created on the first call); end true: the end record.
void write_line_hex(bool end);
bool eeprom_output_open();
