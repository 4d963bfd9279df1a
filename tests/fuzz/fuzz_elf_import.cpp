// Fuzz target: the ELF importer's converter. The input is an ELF object or an
// ar archive of them; every member is converted, with the DWARF translated
// into d lines (-g) for inputs of odd length.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "converter.h"
#include "elf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    qimport::ConvertOptions options;
    options.debug_lines = (size & 1) != 0;
    try {
        if (qimport::is_archive(bytes)) {
            for (const qimport::ArchiveMember& m : qimport::read_archive(bytes)) try {
                    qimport::convert_object(m.bytes, qimport::module_name_for(m.name), options);
                } catch (const qimport::ImportError&) {
                }
        } else {
            qimport::convert_object(bytes, "fuzz", options);
        }
    } catch (const qimport::ImportError&) {
    }
    return 0;
}
