#pragma once
// printf-style formatting into a std::string, for the lines the importer
// writes and the messages it gives.

#include <string>

namespace qimport {

// At most 511 characters: the importer's names are bounded far below that.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qimport
