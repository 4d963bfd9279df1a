#pragma once
#ifndef QLINK_LAYER_DRIVER
#error "a header of the driver, included from a layer below it"
#endif
// ELF inputs linked directly: the importer's conversion, lent to the link core.
//
// The link core reads only its text format and asks for a converter when an
// input begins with the ELF magic or an ar archive's header; the driver gives
// it the importer's (tools/qlink-import), so that `qlink ... main.o` with an
// avr-gcc object links exactly what `qlink-import` would have written for it.

#include <cstdint>
#include <string>
#include <vector>

#include "link/converted_inputs.h"

// The converter handed to the link core: an object to one module (or a
// library of one module), an archive to a library; any refused module fails
// the input.
ConvertedText convert_elf_input(const std::string& name, const std::vector<uint8_t>& bytes, bool as_library);

// Installs convert_elf_input for the coming link.
void install_elf_conversion();
