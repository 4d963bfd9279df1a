#include "link/lkarea.h"

// Placeholder until areas are implemented.
void read_area_line() {}
void link_areas() {}
