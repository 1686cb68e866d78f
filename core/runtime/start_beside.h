#pragma once

// Work started on a thread of its own beside the caller's, for a result the caller waits
// for later. Where no thread can be started, the work runs when its result is first
// waited for, so the caller's path is the same either way.
//
// Work that takes a stop flag can be stopped: `stop` sets the flag, which the work looks
// at to end early (its result is then the work's own early answer). However the caller
// leaves, the work has ended before the handle goes: its destructor stops it and waits.

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/runtime/stop_flag.h"

namespace lumivane::core::runtime {

template <class R>
class Beside {
 public:
  Beside(std::future<R> result, StopFlag stop)
      : result_(std::move(result)), stop_(std::move(stop)) {}
  Beside(Beside&&) noexcept = default;
  Beside& operator=(Beside&&) = delete;
  Beside(const Beside&) = delete;
  // A moved-from handle holds nothing and does nothing.
  ~Beside() {
    stop();
    if (result_.valid()) result_.wait();
  }

  // Asks the work to end early, when it looks at its flag.
  void stop() {
    if (stop_) stop_->store(true);
  }
  // The result, once; afterwards the handle is not valid.
  R get() { return result_.get(); }
  void wait() const { result_.wait(); }
  bool valid() const { return result_.valid(); }

 private:
  std::future<R> result_;
  StopFlag stop_;
};

namespace detail {

template <class Work>
auto beside_call(Work work, StopFlag stop) {
  if constexpr (std::is_invocable_v<Work&, const std::atomic<bool>&>) {
    return [work = std::move(work), stop = std::move(stop)]() mutable { return work(*stop); };
  } else {
    return work;
  }
}

}  // namespace detail

// Starts `work()`, or `work(stop flag)` when it takes the flag.
template <class Work>
auto start_beside(Work work) {
  const StopFlag stop = make_stop_flag();
  auto call = detail::beside_call(std::move(work), stop);
  using R = std::invoke_result_t<decltype(call)&>;
  try {
    return Beside<R>(std::async(std::launch::async, call), stop);
  } catch (const std::system_error&) {
    return Beside<R>(std::async(std::launch::deferred, std::move(call)), stop);
  }
}

}  // namespace lumivane::core::runtime
