#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The two passes of a link and the steps between them.
//
// Pass one learns the modules, areas and symbols; between the passes the
// definitions of the command line are applied, the areas are placed and the
// code image is made; pass two relocates the code into the image.

void run_pass(int pass);
void between_passes();
