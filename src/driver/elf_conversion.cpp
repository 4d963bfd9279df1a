// ELF inputs linked directly, through the importer's conversion.

#include "driver/elf_conversion.h"

#include "link/converted_inputs.h"
#include "link/settings.h"

#ifdef QLINK_ELF_INPUTS

#include "input_conversion.h"

namespace {

// An object to one module (or a library of one module), an archive to a
// library; any refused module fails the input.
ConvertedText convert_elf_input(const std::string& name, std::span<const uint8_t> bytes, bool as_library) {
    qimport::ConvertOptions options;
    options.debug_lines = settings.debug_level != 0;
    qimport::InputConversion c = qimport::convert_input(name, bytes, as_library, false, options);
    ConvertedText out;
    out.text = std::move(c.text);
    out.failed = c.failed;
    for (qimport::InputMessage& m : c.messages)
        out.messages.push_back({std::move(m.where), std::move(m.what), m.warning});
    return out;
}

}  // namespace

void install_elf_conversion() { converted_inputs.converter = convert_elf_input; }

#else

void install_elf_conversion() {}

#endif
