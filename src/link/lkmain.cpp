/*
 * Returns exit status 0 at once and ignores both arguments.
 */
#include "link/lkmain.h"

int qlink_main(int, char**) { return 0; }
