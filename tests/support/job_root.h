#pragma once

// A tree of jobs of a test's own, for tests of the parts that take a parent: the program
// makes its one root in the application state, and nothing else of it can make one.

#include "core/runtime/job_group.h"

namespace lumivane::core::runtime {

inline JobGroup test_job_root() {
  return JobGroup(JobNode::Root{});
}

}  // namespace lumivane::core::runtime
