#pragma once
#ifndef QLINK_LAYER_DRIVER
#error "a header of the driver, included from a layer below it"
#endif
// ELF inputs linked directly: the importer's conversion, lent to the link core.
//
// The link core reads only its text format and asks for a converter when an
// input begins with the ELF magic or an ar archive's header; the driver gives
// it the importer's (tools/qlink-import), so that `qlink ... main.o` with an
// avr-gcc object links exactly what `qlink-import` would have written for it
// (with `-g`, what `qlink-import -g` writes). A qlink built without the
// importer (no elfutils) installs none.

// Installs the conversion for the coming link.
void install_elf_conversion();
