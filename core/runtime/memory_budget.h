#pragma once

// A budget of memory shared by jobs that run at once (the import's parse jobs, the
// scheme's decodes). A job reserves the bytes it will allocate before it allocates them:
// a reservation that does not fit beside what others hold waits, in arrival order, until
// it does; one larger than the whole budget fails at once with one sentence. Release is
// the reservation's destruction, so every way out of a job gives its bytes back.
//
// A job never waits while it holds bytes (`grow_to` gives its share back first), so
// waiting for room cannot deadlock. What is kept beyond a job (a cache) is held with
// `try_reserve`, which never waits, and given back when the budget calls its pressure
// hook because a reservation waits. Safe from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure/failure.h"

namespace lumivane::core::runtime {

class MemoryBudget;

// Why a reservation was not made: `too_large` with the one sentence to show, or
// `stopped` without one.
using BudgetRefusal = core::Failure;

// Bytes held from a budget until destroyed or released; moves, never copies.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryReservation&& other) noexcept { *this = std::move(other); }
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  ~MemoryReservation() { release(); }

  std::uint64_t bytes() const { return bytes_; }
  void release();
  // Holds `total` bytes instead of what it holds now: what it holds is given back
  // first, then the whole of `total` is waited for as a new reservation. On failure it
  // holds nothing.
  std::expected<void, BudgetRefusal> grow_to(std::uint64_t total,
                                             const std::atomic<bool>* stop = nullptr);
  // Gives back what it holds past `total` (never waits): a job that ends keeps only what
  // outlives it, such as the response it hands on.
  void shrink_to(std::uint64_t total);
  // Hands `bytes` of what it holds (all of it, when it holds less) to a reservation of
  // their own, without waiting: a job that reserved for several things at once passes
  // on the share of the one that outlives it.
  MemoryReservation split(std::uint64_t bytes);

 private:
  friend class MemoryBudget;
  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

class MemoryBudget {
 public:
  // `what` names the work in the refusal's sentence ("Decoding this image", ...).
  MemoryBudget(std::string_view what, std::uint64_t capacity) : what_(what), capacity_(capacity) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits until `bytes` fit and holds them. Fails as `too_large` when `bytes` exceed the
  // capacity, and as `stopped` once `stop` (when given; polled every 50 ms) is set.
  std::expected<MemoryReservation, BudgetRefusal> reserve(std::uint64_t bytes,
                                                          const std::atomic<bool>* stop = nullptr);

  // Holds `bytes` when they fit now and nobody waits; else none, at once.
  std::optional<MemoryReservation> try_reserve(std::uint64_t bytes);

  // Called, on the waiting thread and without the budget's lock, when a reservation has
  // to wait for room and again every 50 ms while it waits, so that what is held by
  // `try_reserve` can be given back. One hook for each `owner`; an empty one removes it.
  void set_pressure_hook(const void* owner, std::function<void()> hook);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t held() const;
  // How many reservations wait for room now (for tests).
  std::size_t waiting() const;

 private:
  friend class MemoryReservation;
  void give_back(std::uint64_t bytes);

  const std::string what_;
  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t held_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> queue_;  // the waiters' tickets, in arrival order
  std::vector<std::pair<const void*, std::function<void()>>> pressure_hooks_;
};

// The budgets of the process, made on first use.
MemoryBudget& import_parse_budget();  // the import's parse jobs: 1 GiB
MemoryBudget& decode_budget();        // the scheme's frames, thumbnails and volumes: 1 GiB

}  // namespace lumivane::core::runtime
