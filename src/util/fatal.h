#pragma once
// Ending the process from deep inside the link.
//
// Wherever the linker "ends the process" it throws FatalExit instead; main()
// catches it and returns the status, so the owners of temporary files and open
// outputs run their destructors on every exit path, and a test can call the
// code that fails without losing its own process.

struct FatalExit {
    int status;
};

// Ends the link with the given status; never returns.
[[noreturn]] inline void fatal_exit(int status) { throw FatalExit{status}; }
