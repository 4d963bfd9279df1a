#include "link/lkrloc.h"

// Placeholder until relocation is implemented.
void relocate_line(int) {}
