#include "link/lkmain.h"

int main(int argc, char** argv) { return qlink_main(argc, argv); }
