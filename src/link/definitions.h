#pragma once
// Symbol and base-address definitions given as texts: -d, -b and "!b" lines.

void add_base_definition(const char* text, bool from_object);
void add_global_definition(const char* text);
void apply_global_definitions();
void apply_base_definitions();
