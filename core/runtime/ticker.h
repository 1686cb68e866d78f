#pragma once

// Blocking work raced against a once-a-second ticker, for runs that report how long they
// have been waiting: the work runs on a thread of its own while the caller's thread
// ticks, the first tick at once.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace lumivane::core::runtime {

// Runs `work` and calls `tick` with the whole seconds since the start (at once, then
// every second) until `work` answers; answers what `work` answered.
template <class Work, class Tick>
std::invoke_result_t<Work&> race_with_ticks(Work work, Tick&& tick) {
  using R = std::invoke_result_t<Work&>;
  std::packaged_task<R()> job(std::move(work));
  auto answer = job.get_future();
  std::jthread runner(std::move(job));
  const auto start = std::chrono::steady_clock::now();
  auto next_tick = start;
  for (;;) {
    if (answer.wait_until(next_tick) == std::future_status::ready) return answer.get();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    tick(static_cast<std::uint64_t>(std::max<long long>(elapsed.count(), 0)));
    next_tick += std::chrono::seconds(1);
  }
}

}  // namespace lumivane::core::runtime
