#pragma once
// Relocation of T lines in pass two.

void relocate_line(int kind);
