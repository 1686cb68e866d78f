#pragma once

// Runs a task to its end from a test's thread and answers its value.

#include <expected>
#include <future>
#include <string>

#include "core/runtime/task.h"

namespace lumivane::testing {

template <class T>
T run(core::runtime::Task<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  core::runtime::start_detached(std::move(task), [&](std::expected<T, std::string> outcome) {
    done.set_value(std::move(*outcome));
  });
  return result.get();
}

}  // namespace lumivane::testing
