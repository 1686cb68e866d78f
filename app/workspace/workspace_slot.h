#pragma once

// The workspace's slot in the application state: the lock that every writer of whole
// workspace sections holds across its read, merge and store (the page's saves, the
// restores and the annotation-file import), so that no writer's items are lost to
// another's stale copy; and the counts of the archive jobs that run, which an update
// installation waits for.

#include <atomic>
#include <mutex>

namespace lumivane::app {

// How many jobs of one kind run now. A job holds the `Mark` it takes for as long as it
// runs.
class RunningJobs {
 public:
  class Mark {
   public:
    explicit Mark(RunningJobs& jobs) : jobs_(jobs) { jobs_.count_.fetch_add(1); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark() { jobs_.count_.fetch_sub(1); }

   private:
    RunningJobs& jobs_;
  };

  Mark mark() { return Mark(*this); }
  bool any() const { return count_.load() > 0; }

 private:
  std::atomic<int> count_{0};
};

struct WorkspaceSlot {
  std::mutex writes;
  // Each from its command's start to its answer, the file dialog included.
  RunningJobs exports;  // backups and share exports
  RunningJobs restores;
  RunningJobs share_imports;
};

}  // namespace lumivane::app
