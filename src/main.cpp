// The qlink command: everything happens in the link driver, which returns the
// exit status.

#include "link/lkmain.h"

int main(int argc, char** argv) { return qlink_main(argc, argv); }
