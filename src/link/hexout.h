#pragma once
// Intel HEX output of the code image and the EEPROM lines.

bool eeprom_output_open();
void write_line_hex(bool end);
void write_image_hex();
