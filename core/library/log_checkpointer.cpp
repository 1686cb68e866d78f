/*
 * A commit hook compares the log's length with a page count fixed when the hook was set, and
 * raises one flag under the mutex. The thread sleeps on that flag and checkpoints with the mutex
 * released, so a request waits only for the flag.
 */
#include "core/library/log_checkpointer.h"

#include <algorithm>
#include <utility>

namespace lumivane::core::library {

LogCheckpointer::LogCheckpointer(Database connection, runtime::HeldThreads& threads)
    : connection_(std::move(connection)),
      thread_(threads.start([this](std::stop_token stop) { run(std::move(stop)); })) {}

int LogCheckpointer::checkpoint_pages(Database& db) {
  std::int64_t page_size = 4096;
  if (auto statement = db.prepare("PRAGMA page_size")) {
    if (auto row = statement->step(); row && *row) page_size = statement->column_int64(0);
  }
  // With 32 KiB pages, 4,096,000 / 32,768 gives 125 pages.
  return static_cast<int>(
      std::max<std::int64_t>(1, kCheckpointLogBytes / std::max<std::int64_t>(page_size, 512)));
}

void LogCheckpointer::take_checkpoints_of(Database& db) {
  db.on_commit_log_pages([this, pages_due = checkpoint_pages(db)](int pages) {
    if (pages >= pages_due) request();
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
      // Cleared before the checkpoint starts, so a request made during it leads to another.
      requested_ = false;
    }
    // A failed checkpoint leaves the log as it was, for the next one.
    (void)connection_.checkpoint();
  }
}

}  // namespace lumivane::core::library
