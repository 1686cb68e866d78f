#pragma once

// Waiting for a service while telling the user how long it has taken: the work runs on a
// thread of its own, and `tick` hears the whole seconds since the start at once and then
// once a second until the work answers.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "core/failure/failure.h"

namespace lumivane::app {

template <class T>
std::expected<T, core::Failure> race_with_ticks(
    std::function<std::expected<T, core::Failure>()> work,
    const std::function<void(std::uint64_t seconds)>& tick) {
  std::packaged_task<std::expected<T, core::Failure>()> task(std::move(work));
  auto answer = task.get_future();
  std::jthread runner(std::move(task));
  const auto start = std::chrono::steady_clock::now();
  auto next_tick = start;
  for (;;) {
    if (answer.wait_until(next_tick) == std::future_status::ready) return answer.get();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (tick) tick(static_cast<std::uint64_t>(std::max<long long>(elapsed.count(), 0)));
    next_tick += std::chrono::seconds(1);
  }
}

}  // namespace lumivane::app
