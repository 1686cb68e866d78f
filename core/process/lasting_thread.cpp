/*
 * Each caller queues a pointer to a record on its own stack and sleeps until the one detached
 * thread has run its job.
 */
#include "core/process/lasting_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lumivane::core::process {

namespace {

struct Queued {
  const std::function<void()>* job;
  bool done = false;
};

struct LastingThread {
  std::mutex mutex;
  // Callers and the serving thread both wait on this, so notify_one could wake the wrong one.
  std::condition_variable changed;
  std::deque<Queued*> jobs;

  LastingThread() {
    // Detached and never ended: it must outlive every child it starts.
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !jobs.empty(); });
      Queued* q = jobs.front();
      jobs.pop_front();
      lock.unlock();
      (*q->job)();
      lock.lock();
      // Last use of q: its caller may return, ending the record, once the mutex is released.
      q->done = true;
      changed.notify_all();
    }
  }
};

}  // namespace

// A job must not call this itself: it would wait forever for the thread it occupies.
void run_on_lasting_thread(const std::function<void()>& job) {
  static LastingThread* thread = new LastingThread;  // never destroyed, like the thread
  Queued q{&job};
  std::unique_lock lock(thread->mutex);
  thread->jobs.push_back(&q);
  thread->changed.notify_all();
  thread->changed.wait(lock, [&] { return q.done; });
}

}  // namespace lumivane::core::process
