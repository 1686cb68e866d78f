#pragma once

// One thread that lives as long as the process and runs the jobs handed to it in order.
// Children that must end with this process are started from it: the kernel's
// parent-death signal fires when the thread that started a child ends, and the pools'
// threads come and go.

#include <functional>

namespace lumivane::core::process {

// Runs `job` on the lasting thread and returns once it has run.
void run_on_lasting_thread(const std::function<void()>& job);

}  // namespace lumivane::core::process
