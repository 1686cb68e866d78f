#pragma once

// Work started on a thread of its own beside the caller's, for a result the caller waits
// for later. Where no thread can be started, the work runs when its result is first
// waited for, so the caller's path is the same either way.

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace lumivane::core::runtime {

template <class Work>
std::future<std::invoke_result_t<Work&>> start_beside(Work work) {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
}

}  // namespace lumivane::core::runtime
