#include "core/runtime/owned_threads.h"

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "core/runtime/task.h"

namespace lumivane::core::runtime {

OwnedThreads::~OwnedThreads() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
  join_ended();
}

bool OwnedThreads::start(std::move_only_function<void()> work) {
  std::lock_guard lock(mutex_);
  join_ended();
  Entry& entry = threads_.emplace_back();
  try {
    entry.thread = std::thread([this, &entry, work = std::move(work)]() mutable {
      try {
        work();
      } catch (...) {
        const std::string text = abnormal_end_text(std::current_exception());
        std::fprintf(stderr, "background thread: %s\n", text.c_str());
      }
      work = nullptr;
      // Notified under the lock: once it is let go the owner may be gone.
      std::lock_guard ending(mutex_);
      entry.ended = true;
      --running_;
      changed_.notify_all();
    });
  } catch (const std::system_error&) {
    threads_.pop_back();
    return false;
  }
  ++running_;
  return true;
}

bool OwnedThreads::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return running_ == 0; });
}

void OwnedThreads::join_ended() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    it->thread.join();  // it has let go of the lock for good: the join is short
    it = threads_.erase(it);
  }
}

}  // namespace lumivane::core::runtime
