// Fuzz target: the expression evaluator, through the -d and -b definitions
// it serves. The input is the expression text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "link/areas.h"
#include "link/definitions.h"
#include "util/fatal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_work_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // A definition text is a C string: it ends at the first NUL.
    const std::string text = std::string(reinterpret_cast<const char*>(data), size).c_str();
    fuzz::reset_linker();
    try {
        find_or_add_area("text");
        find_or_add_area("func_lit");
        add_global_definition(("_x=" + text).c_str());
        add_global_definition(("_y:_x+" + text).c_str());
        apply_global_definitions();
        add_base_definition(("text:" + text).c_str(), false);
        add_base_definition(("func_lit=" + text).c_str(), false);
        apply_base_definitions();
        link_areas();
    } catch (const FatalExit&) {
    }
    fuzz::reset_linker();
    return 0;
}
