#pragma once

// The jobs of one owner that may run side by side (the commands' tasks, the MCP server's
// runs, the archive jobs), as one node of the tree of jobs (job_tree.h): each counts from
// its start until it has ended, a stop of the group (or of a node above it) sets the
// group's stop flag, its stop token and its links and refuses every later start, and the
// owner's destructor stops the group and waits for every job, so nothing a job uses may
// go before it has ended. A job is counted by holding a `Mark` for its whole run, or by
// being started here on the blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/runtime/job_tree.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"

namespace lumivane::app {
struct AppState;
}

namespace lumivane::core::runtime {

class JobGroup final : public JobNode {
 public:
  // One job counted in its group while the mark is held; the group must outlive it.
  class Mark {
   public:
    Mark(Mark&& other) noexcept;
    Mark& operator=(Mark&&) = delete;
    Mark(const Mark&) = delete;
    ~Mark();
    // Counts the job out now; the mark is then empty.
    void release();
    const StopFlag& stop_flag() const;

   private:
    friend class JobGroup;
    explicit Mark(JobGroup& group) : group_(&group) {}
    JobGroup* group_;
  };

  // While held, a stop of the group also does something of another's: sets the flag of
  // a job that one of the group's jobs waits on, which then ends as early as the group's,
  // or calls a stop of a service's own (a sign-in's cancel).
  class Link {
   public:
    Link(Link&& other) noexcept;
    Link& operator=(Link&&) = delete;
    Link(const Link&) = delete;
    ~Link();

   private:
    friend class JobGroup;
    using Action = std::shared_ptr<std::function<void()>>;
    Link(JobGroup& group, Action action);
    JobGroup* group_;
    std::list<Action>::iterator entry_;
  };

  // A group under `parent`, which must outlive it; stopped from the start when the parent is.
  explicit JobGroup(JobNode& parent);
  // The same, chosen over the (deleted) copy for a group's own parent.
  explicit JobGroup(JobGroup& parent) : JobGroup(static_cast<JobNode&>(parent)) {}
  // Stops the jobs and waits for every one to end.
  ~JobGroup() override;

  // A job counted in the group; none once the group is stopped.
  [[nodiscard]] std::optional<Mark> mark();
  // `flag` is set, or `action` called, at once when the group has already been stopped.
  [[nodiscard]] Link link(StopFlag flag);
  [[nodiscard]] Link link(std::function<void()> action);
  // Runs `work(stop flag)` on the blocking pool as a job of the group. What escapes it
  // ends that work as a failure: `failed` gets its text (a line on standard error when
  // there is no `failed`, or when `failed` throws too), before the job counts out. When
  // the group is stopped, or the pool refuses, nothing runs: false.
  [[nodiscard]] bool start_blocking(std::move_only_function<void(const StopFlag&)> work,
                                    std::move_only_function<void(std::string)> failed = {});

  bool any() const;
  // Set by a stop; the jobs that can end early look at it (or at the token).
  const StopFlag& stop_flag() const { return stop_; }
  std::stop_token stop_token() const { return stop_source_.get_token(); }
  // Waits until no job of the group runs, at most `limit`; answers whether none runs.
  bool wait_idle(std::chrono::nanoseconds limit) { return join_for(limit); }

 private:
  // The root of a new tree of jobs: the state's alone, or a test's (`test_job_root`,
  // defined only in tests/support/job_root.h).
  friend struct app::AppState;
  friend JobGroup test_job_root();
  explicit JobGroup(Root root);

  void on_stop(StopActions& later) override;

  const StopFlag stop_ = make_stop_flag();
  std::stop_source stop_source_;
  // Guarded by the tree's lock.
  std::list<Link::Action> linked_;
};

// Runs `task` now on this thread up to its first wait, as `start_detached` does, counted
// in the group of `mark` (when given) until it has wholly ended: its frame goes first,
// then `done` gets its value or the failure text of what escaped it (which is also
// written on standard error after `name`), then it counts out. What escapes `done` is
// written on standard error the same way; the task still counts out.
template <class T, class Done, class Held = JobGroup::Mark>
detail::Detached start_counted(std::string_view name, std::optional<Held> mark, Task<T> task,
                               Done done) {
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
