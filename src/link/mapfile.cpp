#include "link/mapfile.h"

// Placeholder until the map file is implemented.
void write_map_file(InputFile*, const char*) {}
