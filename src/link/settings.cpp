// The process-wide settings of a link (see settings.h).

#include "link/settings.h"

DriverSettings settings;
