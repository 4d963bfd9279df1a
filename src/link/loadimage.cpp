#include "link/loadimage.h"

// Placeholder until the load image is implemented.
void create_load_image(uint8_t, uint32_t) {}
