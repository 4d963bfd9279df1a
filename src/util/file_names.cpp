// File-name extensions: only the last path component has one.

#include "util/file_names.h"

// The text is cut at the last "." that follows the last "/" and the new extension is appended; a
// leading dot counts too, so ".cfg" + ".o" gives ".o".
std::size_t extension_dot(const std::string& name) {
    std::size_t slash = name.rfind('/');
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

const char* replace_extension(const char* name, const char* extension) {
    static std::string result;
    result = name;
    std::size_t dot = extension_dot(result);
    if (dot != std::string::npos) result.erase(dot);
    result += extension;
    return result.c_str();
}
