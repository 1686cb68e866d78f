#pragma once

// The catalogue's checkpoints, off the writers' path: a thread with its own connection
// to the catalogue copies the write-ahead log into the database once a commit leaves the
// log long, so that no writer (an import's rows, under the index's write lock) waits for
// that copy and its flushes of both files.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/library/database.h"
#include "core/runtime/held_threads.h"

namespace lumivane::core::library {

class LogCheckpointer {
 public:
  // Log bytes from which a checkpoint is worth its flushes: SQLite's own default of 1,000
  // pages, at its default page size.
  static constexpr std::int64_t kCheckpointLogBytes = 1000 * 4096;

  // The log's pages that make `kCheckpointLogBytes` in the catalogue of `db`, at least 1.
  static int checkpoint_pages(Database& db);

  // Takes `connection`, a second connection to the catalogue in write-ahead logging mode,
  // for its thread alone, which counts in `threads` (which must outlive this).
  LogCheckpointer(Database connection, runtime::HeldThreads& threads);
  // Stops the thread once a checkpoint under way is done; what the log still holds is
  // copied by the last connection to close.
  ~LogCheckpointer() = default;
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;

  // Makes `db` hand its checkpoints to this one; `db` must be gone, or have another hook,
  // before this is.
  void take_checkpoints_of(Database& db);

  // Asks for a checkpoint soon; any thread, never blocking on one under way.
  void request();
  // Stops the thread once a checkpoint under way is done; later requests take none.
  void stop() { thread_.request_stop(); }

 private:
  void run(std::stop_token stop);

  Database connection_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool requested_ = false;
  std::jthread thread_;  // last: started once everything it reads is made
};

}  // namespace lumivane::core::library
