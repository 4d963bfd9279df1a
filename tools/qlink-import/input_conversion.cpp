// One input file (an ELF object or an ar archive of them) as qlink text.

#include "input_conversion.h"

#include <cstring>

#include "converter.h"
#include "elf_reader.h"

namespace qimport {

bool is_elf_object(std::span<const uint8_t> bytes) {
    static constexpr uint8_t magic[4] = {0x7F, 'E', 'L', 'F'};
    // The size test runs first, so an input shorter than four bytes is never read past its end.
    return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

InputConversion convert_input(const std::string& name, std::span<const uint8_t> bytes, bool as_library, bool keep_going,
                              const ConvertOptions& options) {
    InputConversion result;
    result.archive = is_archive(bytes);
    std::vector<ArchiveMember> members;
    if (result.archive) {
        try {
            members = read_archive(bytes);
        } catch (const ImportError& e) {
            result.messages.push_back({name, e.what(), false});
            result.failed = true;
            result.unreadable = true;
            return result;
        }
        // Wrapping is forced even for a single member, since without the marker lines the modules'
        // texts would run together.
        as_library = true;
    } else {
        // A lone object becomes a one-entry list, so the loop below serves both kinds of input.
        members.push_back({name, bytes});
    }
    for (const ArchiveMember& m : members) {
        const std::string where = result.archive ? name + "(" + m.name + ")" : name;
        try {
            ConvertResult r = convert_object(m.bytes, module_name_for(m.name), options);
            for (const std::string& w : r.warnings) result.messages.push_back({where, w, true});
            if (as_library) result.text += ".start\n" + r.text + ".end\n";
            else result.text += r.text;
            ++result.converted;
        } catch (const ImportError& e) {
            result.messages.push_back({where, e.what(), false});
            ++result.refused;
            // The loop goes on after a refusal either way, so later members still add messages and
            // text; callers must check failed before using text. With three members and one
            // refused, converted is 2 and refused is 1, and failed stays false only under
            // keep_going.
            if (!(result.archive && keep_going)) result.failed = true;
        }
    }
    return result;
}

}  // namespace qimport
