/*
 * Each waiter draws a rising ticket and sleeps until `serving_` reaches it. An unlock moves
 * `serving_` on and wakes every waiter, since all tickets share one condition variable. `mutex_`
 * covers only this bookkeeping and is free while a guard holds the turn.
 */
#include "core/runtime/fifo_mutex.h"

#include "core/runtime/stop_flag.h"

namespace lumivane::core::runtime {

FifoGuard& FifoGuard::operator=(FifoGuard&& other) noexcept {
  if (this != &other) {
    if (mutex_ != nullptr) mutex_->unlock();
    mutex_ = other.mutex_;
    other.mutex_ = nullptr;
  }
  return *this;
}

FifoGuard::FifoGuard(FifoMutex& mutex) : mutex_(&mutex) {
  mutex.wait_turn();
}

FifoGuard::~FifoGuard() {
  if (mutex_ != nullptr) mutex_->unlock();
}

FifoGuard FifoMutex::lock() {
  wait_turn();
  return FifoGuard(this);
}

void FifoMutex::wait_turn() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

std::optional<FifoGuard> FifoMutex::lock(const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // The flag is looked at only while another ticket is served, so a free mutex is taken even with
  // `stop` set.
  while (serving_ != ticket) {
    if (stop.load()) {
      abandoned_.insert(ticket);
      return std::nullopt;
    }
    turn_.wait_for(lock, kStopPollInterval);
  }
  return FifoGuard(this);
}

std::uint64_t FifoMutex::callers() {
  std::lock_guard lock(mutex_);
  return next_ticket_;
}

void FifoMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
    advance();
  }
  turn_.notify_all();
}

// With 4 just released and 5 and 6 abandoned, `serving_` stops at 7, drawn or not.
void FifoMutex::advance() {
  while (abandoned_.erase(serving_) > 0) ++serving_;
}

}  // namespace lumivane::core::runtime
