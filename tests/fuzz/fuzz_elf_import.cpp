// Fuzz target: the ELF importer's converter. The input is an ELF object or an
// ar archive of them; every member is converted.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "converter.h"
#include "elf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    try {
        if (qimport::is_archive(bytes)) {
            for (const qimport::ArchiveMember& m : qimport::read_archive(bytes)) try {
                    qimport::convert_object(m.bytes, qimport::module_name_for(m.name));
                } catch (const qimport::ImportError&) {
                }
        } else {
            qimport::convert_object(bytes, "fuzz");
        }
    } catch (const qimport::ImportError&) {
    }
    return 0;
}
