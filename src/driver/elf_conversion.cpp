// ELF inputs linked directly, through the importer's conversion.

#include "driver/elf_conversion.h"

#include "input_conversion.h"

ConvertedText convert_elf_input(const std::string& name, const std::vector<uint8_t>& bytes, bool as_library) {
    qimport::InputConversion c = qimport::convert_input(name, bytes, as_library, false);
    ConvertedText out;
    out.text = std::move(c.text);
    out.failed = c.failed;
    for (qimport::InputMessage& m : c.messages)
        out.messages.push_back({std::move(m.where), std::move(m.what), m.warning});
    return out;
}

void install_elf_conversion() { converted_inputs.converter = convert_elf_input; }
