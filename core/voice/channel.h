#pragma once

// An unbounded queue between threads: senders never wait, the one receiver waits with a
// deadline. The queue ends for the receiver, after the items already queued, when every
// sender is gone. Several channels can share one `Bell`, so that one thread can wait for
// whichever of them has something first.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/runtime/guarded_mutex.h"

namespace lumivane::core::voice {

// Rung on every push and on every end of a channel; a waiter sleeps on it.
class Bell {
 public:
  Bell() = default;
  // A bell that also runs `hook` on every ring (on the ringing thread).
  explicit Bell(std::function<void()> hook) : hook_(std::move(hook)) {}

  void ring() {
    {
      const core::runtime::GuardedLock lock(mutex_);
      ++rings_;
    }
    rung_.notify_all();
    if (hook_) hook_();
  }
  // Waits until the bell rang after `seen` was read, or until `deadline`.
  template <class Clock, class Duration>
  void wait_until(std::uint64_t seen, std::chrono::time_point<Clock, Duration> deadline) {
    core::runtime::GuardedLock lock(mutex_);
    while (rings_ == seen && rung_.wait_until(lock, deadline) == std::cv_status::no_timeout) {
    }
  }
  std::uint64_t rings() {
    const core::runtime::GuardedLock lock(mutex_);
    return rings_;
  }

 private:
  core::runtime::GuardedMutex mutex_;
  std::condition_variable_any rung_;
  std::uint64_t rings_ LUMIVANE_GUARDED_BY(mutex_) = 0;
  std::function<void()> hook_;
};

namespace detail {
template <class T>
struct ChannelState {
  core::runtime::GuardedMutex mutex;
  std::condition_variable_any changed;
  std::deque<T> items LUMIVANE_GUARDED_BY(mutex);
  std::size_t senders LUMIVANE_GUARDED_BY(mutex) = 0;
  bool receiver_gone LUMIVANE_GUARDED_BY(mutex) = false;
  std::shared_ptr<Bell> bell;  // set before the channel is shared

  void notify() {
    changed.notify_all();
    if (bell) bell->ring();
  }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    if (state_) {
      const core::runtime::GuardedLock lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `item`; answers false (and drops it) when the receiver is gone.
  bool send(T item) const {
    if (!state_) return false;
    {
      const core::runtime::GuardedLock lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(item));
    }
    state_->notify();
    return true;
  }
  void reset() {
    if (!state_) return;
    bool last = false;
    {
      const core::runtime::GuardedLock lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->notify();
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { release(); }

  enum class Status { item, empty, ended };

  // Takes the next item without waiting.
  Status try_receive(T& out) {
    const core::runtime::GuardedLock lock(state_->mutex);
    return take(out);
  }
  // Waits until an item arrives, the queue ends, or `deadline` passes (then `empty`).
  template <class Clock, class Duration>
  Status receive_until(T& out, std::chrono::time_point<Clock, Duration> deadline) {
    core::runtime::GuardedLock lock(state_->mutex);
    while (state_->items.empty() && state_->senders != 0 &&
           state_->changed.wait_until(lock, deadline) == std::cv_status::no_timeout) {
    }
    return take(out);
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  Status take(T& out) LUMIVANE_REQUIRES(state_->mutex) {
    if (!state_->items.empty()) {
      out = std::move(state_->items.front());
      state_->items.pop_front();
      return Status::item;
    }
    return state_->senders == 0 ? Status::ended : Status::empty;
  }
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      const core::runtime::GuardedLock lock(state_->mutex);
      state_->receiver_gone = true;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel: its first sender and its receiver. `bell`, when given, rings on every
// push and when the last sender goes.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::shared_ptr<Bell> bell = nullptr) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->bell = std::move(bell);
  Sender<T> sender(state);
  return {std::move(sender), Receiver<T>(std::move(state))};
}

}  // namespace lumivane::core::voice
