#pragma once

// The data-parallel pool: a fixed set of worker threads that share out the iterations of
// a loop (the slices of a volume, the files of an import). One pool serves the process;
// it is made on first use with one worker per CPU the process may run on less the caller's.
//
// A loop runs on the workers and on the calling thread together, so a loop started from
// inside another loop's body still finishes, and several threads may run loops at once
// (their iterations share the workers, first come first served).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumivane::core::runtime {

// The CPUs this process may run on (its affinity mask), at least 1.
std::size_t usable_cpu_count();

class DataParallelPool {
 public:
  // A pool of `workers` threads (0 makes a pool that runs every loop on its caller).
  explicit DataParallelPool(std::size_t workers);
  ~DataParallelPool();  // waits for the workers, which finish the loops in progress
  DataParallelPool(const DataParallelPool&) = delete;
  DataParallelPool& operator=(const DataParallelPool&) = delete;

  // Runs `body(i)` once for every i in [0, count), in no fixed order and possibly at the
  // same time, and returns when every call has returned. When a call throws, on any
  // thread, the iterations not yet begun are skipped and the first exception thrown is
  // rethrown here, once no thread uses `body` any more.
  void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body);

  std::size_t workers() const { return threads_.size(); }

  // The process's pool.
  static DataParallelPool& shared();

 private:
  struct Loop;
  void work();
  static void run_some(Loop& loop);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Loop>> loops_;  // loops with iterations not yet handed out
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace lumivane::core::runtime
