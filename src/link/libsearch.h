#pragma once
// Library archives: which archive modules the link needs.

struct InputFile;

void scan_input_files(InputFile*& input_list);
