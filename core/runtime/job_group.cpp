/*
 * A job is counted in the tree by a `Mark` and counted out when the mark is released or destroyed.
 * A stop sets the flag under the tree's lock, then requests the token's stop and runs the linked
 * actions after the lock is let go. Jobs started on the blocking pool carry their mark with them,
 * so the group's join waits for them too.
 */
#include "core/runtime/job_group.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/runtime/pools.h"
#include "core/runtime/task.h"

namespace lumivane::core::runtime {

JobGroup::Mark::Mark(Mark&& other) noexcept : group_(std::exchange(other.group_, nullptr)) {}

JobGroup::Mark::~Mark() {
  release();
}

// The pointer is emptied first, so the destructor after an explicit release does not count out
// twice.
void JobGroup::Mark::release() {
  if (JobGroup* group = std::exchange(group_, nullptr)) group->count_out();
}

// Needs a mark that is neither released nor moved from, as `group_` is null then.
const StopFlag& JobGroup::Mark::stop_flag() const {
  return group_->stop_flag();
}

JobGroup::Link::Link(JobGroup& group, Action action) : group_(&group) {
  bool stopped = false;
  {
    GuardedLock lock(group_->tree().mutex);
    stopped = group_->stopped_locked();
    entry_ = group_->linked_.insert(group_->linked_.end(), action);
  }
  // Called outside the lock, since the action may take locks of its own.
  if (stopped) (*action)();
}

JobGroup::Link::Link(Link&& other) noexcept
    : group_(std::exchange(other.group_, nullptr)), entry_(other.entry_) {}

JobGroup::Link::~Link() {
  if (group_ == nullptr) return;
  GuardedLock lock(group_->tree().mutex);
  group_->linked_.erase(entry_);
}

JobGroup::JobGroup(Root root) : JobNode(root) {}

JobGroup::JobGroup(JobNode& parent) : JobNode(parent) {
  // Attaching comes last, when the members exist: from then on a parent's stop may call `on_stop`
  // here. A parent stopped earlier will not call it for this group, so the flag and token are set
  // by hand.
  if (!attach()) return;
  stop_->store(true);
  stop_source_.request_stop();
}

JobGroup::~JobGroup() {
  // Done here and not in the base, because `on_stop` and the jobs still need this class's members.
  stop();
  join();
}

void JobGroup::on_stop(StopActions& later) {
  stop_->store(true);
  // Callbacks on the token, and the links' actions, may take locks of their own.
  later.push_back([source = stop_source_]() mutable { source.request_stop(); });
  // Each copy shares ownership of its action, which stays alive if its `Link` goes before the stop
  // gets to run it.
  for (const Link::Action& action : linked_) later.push_back([action] { (*action)(); });
}

std::optional<JobGroup::Mark> JobGroup::mark() {
  if (!count_in()) return std::nullopt;
  return Mark(*this);
}

JobGroup::Link JobGroup::link(StopFlag flag) {
  return Link(*this, std::make_shared<std::function<void()>>(
                         [flag = std::move(flag)] { flag->store(true); }));
}

JobGroup::Link JobGroup::link(std::function<void()> action) {
  return Link(*this, std::make_shared<std::function<void()>>(std::move(action)));
}

namespace {

void log_failure(const std::string& text) {
  std::fprintf(stderr, "background job: %s\n", text.c_str());
}

}  // namespace

bool JobGroup::start_blocking(std::move_only_function<void(const StopFlag&)> work,
                              std::move_only_function<void(std::string)> failed) {
  std::optional<Mark> counted = mark();
  if (!counted) return false;
  // When the pool drops the job, the mark inside it is destroyed and counts out.
  return blocking_pool().post([this, mark = std::move(*counted), work = std::move(work),
                               failed = std::move(failed)]() mutable {
    std::optional<std::string> failure;
    try {
      work(stop_);
    } catch (...) {
      failure = abnormal_end_text(std::current_exception());
    }
    // What the work holds goes before it counts as ended.
    work = nullptr;
    if (failure) {
      try {
        if (failed) {
          failed(*failure);
        } else {
          log_failure(*failure);
        }
      } catch (...) {
        log_failure(*failure);
      }
    }
    failed = nullptr;
    // Last, because a destructor waiting in `join` may then finish and take the group away.
    mark.release();
  });
}

bool JobGroup::any() const {
  return running() > 0;
}

}  // namespace lumivane::core::runtime
