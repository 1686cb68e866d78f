/*
 * All nodes of a tree share one lock and one condition variable. A stop travels down, marking
 * every descendant under a single hold, while a job's count travels up to the root. A join on any
 * node therefore waits for the jobs of its whole subtree.
 */
#include "core/runtime/job_tree.h"

#include <algorithm>
#include <utility>

namespace lumivane::core::runtime {

JobNode::JobNode(Root) : tree_(std::make_shared<detail::JobTreeLock>()), parent_(nullptr) {}

// Joining the list and copying `stopped_` under one hold means a parent's stop either reaches this
// child or is seen here.
bool JobNode::attach() {
  GuardedLock lock(tree_->mutex);
  parent_->children_.push_back(this);
  attached_ = true;
  stopped_ = parent_->stopped_;
  return stopped_;
}

JobNode::~JobNode() {
  // A node that never attached is not in the list, and erasing the end iterator would be
  // undefined.
  if (parent_ == nullptr || !attached_) return;
  GuardedLock lock(tree_->mutex);
  auto& siblings = parent_->children_;
  siblings.erase(std::find(siblings.begin(), siblings.end(), this));
}

void JobNode::stop() {
  StopActions later;
  {
    GuardedLock lock(tree_->mutex);
    stop_locked(later);
  }
  // Run after the lock is released, so an action may call back into the tree. A second stop
  // collects and runs the actions again.
  for (auto& action : later) action();
}

void JobNode::stop_locked(StopActions& later) {
  stopped_ = true;
  on_stop(later);
  for (JobNode* child : children_) child->stop_locked(later);
}

bool JobNode::stopped() const {
  GuardedLock lock(tree_->mutex);
  return stopped_;
}

bool JobNode::count_in(bool even_stopped) {
  GuardedLock lock(tree_->mutex);
  if (stopped_ && !even_stopped) return false;
  // A job in a grandchild of the root raises three counts, which `count_out` lowers along the same
  // path.
  for (JobNode* node = this; node != nullptr; node = node->parent_) ++node->running_;
  return true;
}

void JobNode::count_out() {
  // Kept here: once counted out, the node and its tree may be gone but for this share.
  const std::shared_ptr<detail::JobTreeLock> tree = tree_;
  GuardedLock lock(tree->mutex);
  for (JobNode* node = this; node != nullptr; node = node->parent_) --node->running_;
  tree->changed.notify_all();
}

void JobNode::join() {
  GuardedLock lock(tree_->mutex);
  tree_->changed.wait(lock, [this] { return running_ == 0; });
}

bool JobNode::join_for(std::chrono::nanoseconds limit) {
  GuardedLock lock(tree_->mutex);
  return tree_->changed.wait_for(lock, limit, [this] { return running_ == 0; });
}

std::size_t JobNode::running() const {
  GuardedLock lock(tree_->mutex);
  return running_;
}

}  // namespace lumivane::core::runtime
