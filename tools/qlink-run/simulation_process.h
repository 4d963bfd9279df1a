#pragma once
// Runs the simulation in a child process of its own.
//
// The checks in guest_memory.h keep the simulated program inside the device,
// but the simulator library may still fail on its own (a device model that
// reads outside its tables, say). In a child process such a failure cannot
// take the runner with it: the child reports its status through a pipe just
// before it exits, and a child that dies without a report becomes the
// runner's STATUS_SIMULATION_DIED with one line that says how it died.

#include <functional>

namespace qlink_run {

// Runs `simulate` in a child and returns its status; standard output and
// error are shared with the child.
int run_in_child_process(const std::function<int()>& simulate);

}  // namespace qlink_run
