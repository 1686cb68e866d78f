#pragma once

// The tree of the program's jobs. Every job group (job_group.h) and every slot of one job
// (running_job.h) is a node made under a parent, and only the tree's root has none: the
// application state holds it, and the program's end is the root's stop and then its join.
//
// - A stop marks the node and everything under it stopped, at once and for good: each
//   node's own stop (its flags, its links) is set, and a later start under any of them is
//   refused. A node made under a stopped parent begins stopped.
// - A job counts at its node and at every node above it from its start to its end, so a
//   join waits for everything under the node, however deep.
//
// One lock guards the whole tree: a start checks the stop and counts itself in under it,
// so that no start slips in between a parent's stop and its join. The lock is held only
// to read or change the tree's few fields; a node's stop actions (stop_actions below) run
// after it is let go.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "core/runtime/guarded_mutex.h"

namespace lumivane::core::runtime {

namespace detail {

// What the nodes of one tree share; kept alive by every node, so that a job counting
// out may still let go of the lock after its node's waiter has gone on.
struct JobTreeLock {
  GuardedMutex mutex;
  std::condition_variable_any changed;
};

}  // namespace detail

class JobNode {
 public:
  // What makes a root: a group made with it, which only the application state (and a
  // test, through `test_job_root`) may make.
  struct Root {};

  JobNode(const JobNode&) = delete;
  JobNode& operator=(const JobNode&) = delete;

  // Stops this node and everything under it; starts under it are refused from now on.
  void stop();
  bool stopped() const;
  // Waits until no job under this node runs.
  void join();
  // The same, at most `limit`; answers whether none runs.
  bool join_for(std::chrono::nanoseconds limit);
  // The jobs that run at or under this node.
  std::size_t running() const;

 protected:
  using StopActions = std::vector<std::function<void()>>;

  // The root of a new tree.
  explicit JobNode(Root);
  // A node under `parent`, which must outlive it. The derived node's constructor ends
  // with `attach`, so that no stop reaches a node that is not whole.
  explicit JobNode(JobNode& parent) : tree_(parent.tree_), parent_(&parent) {}
  // Leaves the parent. The derived node has stopped and joined its jobs before.
  virtual ~JobNode();

  // Joins the parent's children: answers whether the parent is stopped, when this node
  // is stopped from the start and must set its own flags.
  bool attach();

  // Under the tree's lock, when the node is stopped: sets its own flags, and adds what
  // must be done outside the lock (callbacks that may take locks of their own).
  virtual void on_stop(StopActions& later) = 0;

  // Counts one job in at this node and every node above it; refused once the node is
  // stopped, unless `even_stopped` (a job whose claim was taken before the stop: it
  // starts, stopped, so that its end is still told).
  bool count_in(bool even_stopped = false);
  void count_out();

  detail::JobTreeLock& tree() const { return *tree_; }
  // Whether the node is stopped; the tree's lock must be held.
  bool stopped_locked() const { return stopped_; }

 private:
  void stop_locked(StopActions& later);

  const std::shared_ptr<detail::JobTreeLock> tree_;
  JobNode* const parent_;
  // Guarded by the tree's lock.
  std::vector<JobNode*> children_;
  bool attached_ = false;
  bool stopped_ = false;
  std::size_t running_ = 0;
};

}  // namespace lumivane::core::runtime
