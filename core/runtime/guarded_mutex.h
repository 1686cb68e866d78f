#pragma once

// A mutex and its lock that clang's thread-safety analysis can follow, so that a member
// marked `LUMIVANE_GUARDED_BY(mutex_)` is checked to be touched only with `mutex_` held
// (tools/thread_safety_check.sh). The standard library's mutex carries no such marks.
// Other compilers see plain code.

#include <mutex>

#if defined(__clang__)
#define LUMIVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LUMIVANE_THREAD_ANNOTATION(x)
#endif

#define LUMIVANE_CAPABILITY(x) LUMIVANE_THREAD_ANNOTATION(capability(x))
#define LUMIVANE_SCOPED_CAPABILITY LUMIVANE_THREAD_ANNOTATION(scoped_lockable)
#define LUMIVANE_GUARDED_BY(x) LUMIVANE_THREAD_ANNOTATION(guarded_by(x))
#define LUMIVANE_PT_GUARDED_BY(x) LUMIVANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define LUMIVANE_REQUIRES(...) LUMIVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LUMIVANE_EXCLUDES(...) LUMIVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LUMIVANE_ACQUIRE(...) LUMIVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LUMIVANE_RELEASE(...) LUMIVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace lumivane::core::runtime {

class LUMIVANE_CAPABILITY("mutex") GuardedMutex {
 public:
  void lock() LUMIVANE_ACQUIRE() { mutex_.lock(); }
  void unlock() LUMIVANE_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a `GuardedMutex` while it lives. A `std::condition_variable_any` may wait on it:
// the wait lets the mutex go and takes it again before it returns.
class LUMIVANE_SCOPED_CAPABILITY GuardedLock {
 public:
  explicit GuardedLock(GuardedMutex& mutex) LUMIVANE_ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~GuardedLock() LUMIVANE_RELEASE() {
    if (held_) mutex_.unlock();
  }
  GuardedLock(const GuardedLock&) = delete;
  GuardedLock& operator=(const GuardedLock&) = delete;

  void lock() LUMIVANE_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() LUMIVANE_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  GuardedMutex& mutex_;
  bool held_ = true;
};

}  // namespace lumivane::core::runtime
