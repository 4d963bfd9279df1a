// The qlink command: everything happens in the link driver, which returns the
// exit status.

#include "driver/driver.h"

int main(int argc, char** argv) { return qlink_main(argc, argv); }
