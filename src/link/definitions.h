#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Symbol and base-address definitions given as texts: -d, -b and "!b" lines.
//
// Both kinds are recorded while the command line and pass one are read, and
// applied between the passes, after every module has declared its areas and
// symbols and before any area is placed. A base-address definition names an
// area and one or more address ranges; the one for "func_lit" also fixes the
// bounds of the code space.

#include <string>
#include <vector>

struct BaseDefinition {
    std::string name;          // the area name at the start of the text
    std::string text;          // the definition text verbatim
    bool from_option = false;  // the text is a -b option's (its errors name the option)
};

struct Definitions {
    std::vector<std::string> global_definitions;   // one per -d, in order
    std::vector<BaseDefinition> base_definitions;  // -b and "!b", in order
    bool evaluating_command_line = false;          // while the -d texts are applied
};

extern Definitions definitions;

void add_base_definition(const char* text, bool from_object);
void add_global_definition(const char* text);
void apply_global_definitions();
void apply_base_definitions();
