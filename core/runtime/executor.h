#pragma once

// Something that runs jobs later, on a thread of its own choosing.

#include <functional>

namespace lumivane::core::runtime {

using Job = std::move_only_function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  // Queues `job`; answers false, and drops it, when the executor cannot take it (full,
  // stopping, or no thread to run it). A job must not throw.
  virtual bool post(Job job) = 0;
};

}  // namespace lumivane::core::runtime
