#pragma once

// The jobs of one owner that may run side by side (the commands' tasks, the MCP server's
// runs, the archive jobs): each counts from its start until it has ended, and the
// owner's destructor sets the group's stop flag and waits for every one, so nothing a
// job uses may go before it has ended. A job is counted by holding a `Mark` for its whole
// run, or by being started here on the blocking pool.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/runtime/guarded_mutex.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"

namespace lumivane::core::runtime {

class JobGroup {
 public:
  // One job counted in its group while the mark is held; the group must outlive it.
  class Mark {
   public:
    explicit Mark(JobGroup& group);
    Mark(Mark&& other) noexcept;
    Mark& operator=(Mark&&) = delete;
    Mark(const Mark&) = delete;
    ~Mark();
    // Counts the job out now; the mark is then empty.
    void release();
    const StopFlag& stop_flag() const;

   private:
    JobGroup* group_;
  };

  // While held, a stop of the group also sets a flag of another job's own: for the job
  // that one of the group's jobs waits on, which then ends as early as the group's.
  class Link {
   public:
    Link(JobGroup& group, StopFlag flag);
    Link(Link&& other) noexcept;
    Link& operator=(Link&&) = delete;
    Link(const Link&) = delete;
    ~Link();

   private:
    JobGroup* group_;
    std::list<StopFlag>::iterator entry_;
  };

  JobGroup() = default;
  // Stops the jobs and waits for every one to end.
  ~JobGroup();
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;

  Mark mark() { return Mark(*this); }
  // `flag` is set at once when the group has already been stopped.
  [[nodiscard]] Link link(StopFlag flag) { return Link(*this, std::move(flag)); }
  // Runs `work(stop flag)` on the blocking pool as a job of the group. What escapes it
  // ends that work as a failure: `failed` gets its text (a line on standard error when
  // there is no `failed`, or when `failed` throws too), before the job counts out. When
  // the pool refuses, nothing runs: false.
  [[nodiscard]] bool start_blocking(std::move_only_function<void(const StopFlag&)> work,
                                    std::move_only_function<void(std::string)> failed = {});

  bool any() const;
  std::size_t running() const;
  // Set by `stop` (and the destructor); the jobs that can end early look at it.
  const StopFlag& stop_flag() const { return stop_; }
  void stop();
  // Waits until no job of the group runs.
  void join();
  // Waits until no job of the group runs, at most `limit`; answers whether none runs.
  bool wait_idle(std::chrono::nanoseconds limit);

 private:
  void count_in();
  void count_out();

  const StopFlag stop_ = make_stop_flag();
  mutable GuardedMutex mutex_;
  std::condition_variable_any ended_;
  std::size_t running_ LUMIVANE_GUARDED_BY(mutex_) = 0;
  std::list<StopFlag> linked_ LUMIVANE_GUARDED_BY(mutex_);
};

// Runs `task` now on this thread up to its first wait, as `start_detached` does, counted
// in the group of `mark` (when given) until it has wholly ended: its frame goes first,
// then `done` gets its value or the failure text of what escaped it (which is also
// written on standard error after `name`), then it counts out. What escapes `done` is
// written on standard error the same way; the task still counts out.
template <class T, class Done>
detail::Detached start_counted(std::string_view name, std::optional<JobGroup::Mark> mark,
                               Task<T> task, Done done) {
  std::optional<std::expected<T, std::string>> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      outcome.emplace();
    } else {
      outcome.emplace(co_await task);
    }
  } catch (...) {
    outcome.emplace(std::unexpect, abnormal_end_text(std::current_exception()));
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(),
                 outcome->error().c_str());
  }
  { Task<T> ended = std::move(task); }
  try {
    done(std::move(*outcome));
  } catch (...) {
    const std::string text = abnormal_end_text(std::current_exception());
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), text.c_str());
  }
  if (mark) mark->release();
}

}  // namespace lumivane::core::runtime
