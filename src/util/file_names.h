#pragma once
// File-name extensions: only the last path component has one.

#include <cstddef>
#include <string>

// "main.s" + ".o" -> "main.o"; "main" + ".o" -> "main.o". Only the last path
// component is searched for the ".", so "../x/main" + ".o" is "../x/main.o".
// The result is only valid until the next call (one process-wide buffer).
const char* replace_extension(const char* name, const char* extension);

// Position of the extension's "." in the last path component, or npos.
std::size_t extension_dot(const std::string& name);
