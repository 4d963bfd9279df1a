#pragma once
// The map file.

struct InputFile;

void write_map_file(InputFile* input_list, const char* extension);
