#include "core/library/log_checkpointer.h"

#include <utility>

namespace lumivane::core::library {

LogCheckpointer::LogCheckpointer(Database connection)
    : connection_(std::move(connection)),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

void LogCheckpointer::take_checkpoints_of(Database& db) {
  db.on_commit_log_pages([this](int pages) {
    if (pages >= kCheckpointPages) request();
  });
}

void LogCheckpointer::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  wake_.notify_one();
}

void LogCheckpointer::run(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return requested_; })) return;  // stopped
      requested_ = false;
    }
    // A failed checkpoint leaves the log as it was, for the next one.
    (void)connection_.checkpoint();
  }
}

}  // namespace lumivane::core::library
