/*
 * Counts bytes against a fixed capacity and makes callers wait in line when theirs do not fit. A
 * granted reservation points back at its budget and returns its count through `give_back`, which
 * wakes the waiters to test again. The held count, the ticket queue and the hooks share one mutex,
 * which is let go while hooks run. Nothing is allocated here: the numbers hold only if callers
 * reserve before they allocate.
 */
#include "core/runtime/memory_budget.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace lumivane::core::runtime {

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// In MiB, or KiB below one MiB; rounded up for a need and down for a capacity, so that
// the need always reads as the larger.
std::string size_text(std::uint64_t bytes, bool round_up) {
  // A need of 1 GiB and one byte against a 1 GiB capacity reads as 1025 MiB against 1024 MiB.
  const std::uint64_t unit = bytes >= kMiB ? kMiB : 1024;
  const std::uint64_t count = round_up ? (bytes + unit - 1) / unit : bytes / unit;
  return std::to_string(count) + (unit == kMiB ? " MiB" : " KiB");
}

}  // namespace

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    // What this one held goes back first; overwriting the fields would leave those bytes counted
    // for good.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryReservation::release() {
  if (budget_ != nullptr) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

std::expected<void, BudgetRefusal> MemoryReservation::grow_to(std::uint64_t total,
                                                              const std::atomic<bool>* stop) {
  // Kept in a local because `release` clears `budget_`, which the new reservation still needs.
  MemoryBudget* budget = budget_;
  if (budget == nullptr) return std::unexpected(BudgetRefusal::stopped());
  if (total <= bytes_) return {};
  release();
  auto grown = budget->reserve(total, stop);
  if (!grown) return std::unexpected(std::move(grown.error()));
  *this = std::move(*grown);
  return {};
}

void MemoryReservation::shrink_to(std::uint64_t total) {
  if (budget_ == nullptr || total >= bytes_) return;
  budget_->give_back(bytes_ - total);
  bytes_ = total;
}

MemoryReservation MemoryReservation::split(std::uint64_t bytes) {
  MemoryReservation part;
  if (budget_ == nullptr) return part;
  part.budget_ = budget_;
  // Only the count is divided: the budget's held total stays as it was, and each part later gives
  // back its own share.
  part.bytes_ = std::min(bytes, bytes_);
  bytes_ -= part.bytes_;
  return part;
}

std::optional<MemoryReservation> MemoryBudget::try_reserve(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // A waiter blocks this even when the bytes would fit: with 1024 MiB of capacity, 800 held and
  // 300 waiting, a request for 100 is refused.
  if (!queue_.empty() || bytes > capacity_ || held_ + bytes > capacity_) return std::nullopt;
  held_ += bytes;
  MemoryReservation reservation;
  reservation.budget_ = this;
  reservation.bytes_ = bytes;
  return reservation;
}

void MemoryBudget::set_pressure_hook(const void* owner, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  std::erase_if(pressure_hooks_, [owner](const auto& h) { return h.first == owner; });
  if (hook) pressure_hooks_.emplace_back(owner, std::move(hook));
}

std::expected<MemoryReservation, BudgetRefusal> MemoryBudget::reserve(
    std::uint64_t bytes, const std::atomic<bool>* stop) {
  // Tested before queueing, since such a request could never fit and would block everyone behind
  // it.
  if (bytes > capacity_) {
    return std::unexpected(BudgetRefusal{core::FailureKind::too_large,
                                         what_ + " needs " + size_text(bytes, true) +
                                             " of memory, more than the " +
                                             size_text(capacity_, false) + " it may use."});
  }
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  // In arrival order, so that a large job is not passed forever by small ones.
  while (queue_.front() != ticket || held_ + bytes > capacity_) {
    if (stop != nullptr && stop->load()) {
      // The ticket may stand anywhere in the queue; left there, it would reach the front and hold
      // up all later ones.
      std::erase(queue_, ticket);
      room_.notify_all();  // the one behind may be first now
      return std::unexpected(BudgetRefusal::stopped());
    }
    if (!pressure_hooks_.empty()) {
      // Copies, called unlocked: a hook gives bytes back, which takes the lock.
      const auto hooks = pressure_hooks_;
      lock.unlock();
      for (const auto& [owner, hook] : hooks) hook();
      lock.lock();
      // Tested again because the hooks' own notifications came while this thread was not waiting;
      // without it, freed room could go unnoticed for 50 ms.
      if (queue_.front() == ticket && held_ + bytes <= capacity_) break;
    }
    // Timed, because setting `stop` notifies nobody and the hooks must be asked again.
    room_.wait_for(lock, std::chrono::milliseconds(50));
  }
  queue_.pop_front();
  held_ += bytes;
  room_.notify_all();  // the next in line may fit too
  MemoryReservation reservation;
  reservation.budget_ = this;
  reservation.bytes_ = bytes;
  return reservation;
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  // Wakes all, as only the waiter at the front can go on and a single wake might reach another.
  room_.notify_all();
}

std::uint64_t MemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t MemoryBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

MemoryBudget& import_parse_budget() {
  static MemoryBudget budget("Reading this file", 1024 * kMiB);
  return budget;
}

MemoryBudget& decode_budget() {
  static MemoryBudget budget("Decoding this image", 1024 * kMiB);
  return budget;
}

}  // namespace lumivane::core::runtime
