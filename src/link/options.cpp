// The command line of a link: words, response files and options.

#include "link/settings.h"

DriverSettings settings;
