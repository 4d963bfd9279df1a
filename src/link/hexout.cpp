#include "link/hexout.h"

// Placeholder until the HEX writer is implemented.
bool eeprom_output_open() { return false; }
void write_line_hex(bool) {}
void write_image_hex() {}
