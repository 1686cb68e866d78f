#pragma once

// Process-wide locks found by name, so that two download jobs never fetch one file or
// install one part at the same time, and so that a deletion can see what a running job
// is working on. Keys used: "file:" + a file's SHA-256, "part:" + a part id, and
// "pack:" + a pack id (held by a pack's job for its whole run).
//
// The registry keeps weak references only: a lock lives while a handle to it exists,
// and the entries of locks that nobody holds any more are dropped on the next look-up.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumivane::core::local {

// The lock of one key while this object holds it; releases it when it goes.
class NamedLockGuard {
 public:
  NamedLockGuard(NamedLockGuard&&) noexcept = default;
  NamedLockGuard& operator=(NamedLockGuard&&) noexcept = default;
  ~NamedLockGuard();

 private:
  friend class NamedLock;
  explicit NamedLockGuard(std::shared_ptr<std::timed_mutex> mutex) : mutex_(std::move(mutex)) {}
  std::shared_ptr<std::timed_mutex> mutex_;
};

// A handle to the lock of one key. Every handle of the same key, while any exists,
// shares one lock.
class NamedLock {
 public:
  // Waits for the lock, looking at `stop` every 50 ms; none when `stop` came first.
  std::optional<NamedLockGuard> lock(const std::atomic<bool>& stop) const;
  // Takes the lock when it is free; none when another holder has it.
  std::optional<NamedLockGuard> try_lock() const;

 private:
  friend NamedLock named_lock(const std::string& key);
  explicit NamedLock(std::shared_ptr<std::timed_mutex> mutex) : mutex_(std::move(mutex)) {}
  std::shared_ptr<std::timed_mutex> mutex_;
};

NamedLock named_lock(const std::string& key);

// How many keys the registry holds now (the purge of released keys included): for tests.
std::size_t named_lock_count();

}  // namespace lumivane::core::local
