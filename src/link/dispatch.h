#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The line dispatcher of both passes: the first character of a line selects
// its handler; H and M lines are handled here.

void dispatch_line();
void read_header_line();
// A radix line (X, D or Q) behind its letter: the radix, and H or L for the byte order.
void read_radix_line(int radix);
void read_module_line();
