#pragma once
// The link driver: runs a whole link and returns the process exit status.

int qlink_main(int argc, char** argv);
