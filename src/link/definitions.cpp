#include "link/definitions.h"

// Placeholder until the definitions are implemented.
void add_base_definition(const char*, bool) {}
void add_global_definition(const char*) {}
void apply_global_definitions() {}
void apply_base_definitions() {}
