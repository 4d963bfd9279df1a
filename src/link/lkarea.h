#pragma once
// Areas and their placement into address ranges.

void read_area_line();
void link_areas();
