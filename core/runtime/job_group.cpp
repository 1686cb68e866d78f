#include "core/runtime/job_group.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/runtime/pools.h"
#include "core/runtime/task.h"

namespace lumivane::core::runtime {

JobGroup::Mark::Mark(JobGroup& group) : group_(&group) {
  group_->count_in();
}

JobGroup::Mark::Mark(Mark&& other) noexcept : group_(std::exchange(other.group_, nullptr)) {}

JobGroup::Mark::~Mark() {
  release();
}

void JobGroup::Mark::release() {
  if (JobGroup* group = std::exchange(group_, nullptr)) group->count_out();
}

const StopFlag& JobGroup::Mark::stop_flag() const {
  return group_->stop_flag();
}

JobGroup::Link::Link(JobGroup& group, StopFlag flag) : group_(&group) {
  GuardedLock lock(group_->mutex_);
  if (group_->stop_->load()) flag->store(true);
  entry_ = group_->linked_.insert(group_->linked_.end(), std::move(flag));
}

JobGroup::Link::Link(Link&& other) noexcept
    : group_(std::exchange(other.group_, nullptr)), entry_(other.entry_) {}

JobGroup::Link::~Link() {
  if (group_ == nullptr) return;
  GuardedLock lock(group_->mutex_);
  group_->linked_.erase(entry_);
}

JobGroup::~JobGroup() {
  stop();
  join();
}

namespace {

void log_failure(const std::string& text) {
  std::fprintf(stderr, "background job: %s\n", text.c_str());
}

}  // namespace

bool JobGroup::start_blocking(std::move_only_function<void(const StopFlag&)> work,
                              std::move_only_function<void(std::string)> failed) {
  Mark mark(*this);
  return blocking_pool().post(
      [this, mark = std::move(mark), work = std::move(work), failed = std::move(failed)]() mutable {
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
        mark.release();
      });
}

bool JobGroup::any() const {
  return running() > 0;
}

std::size_t JobGroup::running() const {
  GuardedLock lock(mutex_);
  return running_;
}

void JobGroup::stop() {
  GuardedLock lock(mutex_);
  stop_->store(true);
  for (const StopFlag& flag : linked_) flag->store(true);
}

void JobGroup::join() {
  GuardedLock lock(mutex_);
  ended_.wait(lock, [this]() LUMIVANE_REQUIRES(mutex_) { return running_ == 0; });
}

bool JobGroup::wait_idle(std::chrono::nanoseconds limit) {
  GuardedLock lock(mutex_);
  return ended_.wait_for(lock, limit, [this]() LUMIVANE_REQUIRES(mutex_) { return running_ == 0; });
}

void JobGroup::count_in() {
  GuardedLock lock(mutex_);
  ++running_;
}

void JobGroup::count_out() {
  // Notified under the lock: once it is let go the group may be gone.
  GuardedLock lock(mutex_);
  --running_;
  ended_.notify_all();
}

}  // namespace lumivane::core::runtime
