#include "link/libsearch.h"

// Placeholder until the library search is implemented.
void scan_input_files(InputFile*&) {}
