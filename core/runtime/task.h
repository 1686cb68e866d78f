#pragma once

// Tasks: coroutines for work that answers later. A task starts when it is awaited (or
// started detached) and runs on whatever thread resumes it; it waits without holding a
// thread by awaiting one of the awaitables below, each of which resumes it on the
// worker pool:
//
//   Task<std::expected<bool, std::string>> export_file(AppHandle& app) {
//     auto dialog = answer_of<std::optional<std::filesystem::path>>(...);
//     std::optional<std::filesystem::path> target = co_await dialog;
//     if (!target) co_return false;
//     auto writing = run_blocking([&] { return write(*target); });
//     auto written = co_await writing;
//     ...
//   }
//
// Name an awaitable before awaiting it (`auto work = run_blocking(...); co_await work;`),
// and keep temporaries out of `co_await` expressions: g++ 12 destroys some temporaries of
// such an expression twice.
//
// Parameters of a task are kept in its frame, so take them by value (or by reference
// only to what outlives the task, such as the application state). An exception that
// escapes a task's body travels to whoever awaits it; `start_detached` turns it into a
// failure text.

#include <coroutine>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/runtime/executor.h"
#include "core/runtime/pools.h"

namespace lumivane::core::runtime {

// How the end of work that threw instead of answering is told: "The background work
// ended abnormally: " and the exception's own text.
std::string abnormal_end_text(std::exception_ptr exception);

namespace detail {

struct FinalAwaiter {
  bool await_ready() noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    std::coroutine_handle<> next = h.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;
  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
};

// Resumes `h` on the worker pool, or here when the pool refuses.
inline void resume_on_workers(std::coroutine_handle<> h) {
  if (!worker_pool().post([h] { h.resume(); })) h.resume();
}

}  // namespace detail

namespace detail {

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  void return_value(T v) { value.emplace(std::move(v)); }
  T take() { return std::move(*value); }
};

template <>
struct Promise<void> : PromiseBase {
  void return_void() {}
  void take() {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::Promise<T> {
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
  };

  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    h_.promise().continuation = awaiting;
    return h_;
  }
  T await_resume() {
    auto& p = h_.promise();
    if (p.exception) std::rethrow_exception(p.exception);
    return p.take();
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

namespace detail {

// A coroutine that nobody awaits: it frees itself when it ends.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

}  // namespace detail

// Runs `task` now on this thread up to its first wait, and hands its end to `done`: the
// value, or the failure text of an exception that escaped it. Nothing keeps the task;
// it frees itself once `done` has returned. `done` must not throw.
template <class T, class Done>
detail::Detached start_detached(Task<T> task, Done done) {
  std::optional<std::expected<T, std::string>> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome.emplace();
    } else {
      outcome.emplace(co_await std::move(task));
    }
  } catch (...) {
    outcome.emplace(std::unexpect, abnormal_end_text(std::current_exception()));
  }
  done(std::move(*outcome));
}

// ---- awaitables ------------------------------------------------------------------------

// Moves the awaiting task onto `executor` (it runs there from this point on), or lets
// it go on here when the executor refuses.
struct resume_on {
  Executor& executor;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    if (!executor.post([h] { h.resume(); })) h.resume();
  }
  void await_resume() const noexcept {}
};

// Runs `work()` on the blocking pool and resumes the awaiting task on a worker with its
// result: `std::expected<R, std::string>`, whose failure is `abnormal_end_text` of an
// exception that `work` threw. When the blocking pool cannot take the work it runs on
// the awaiting thread instead.
template <class F>
class run_blocking {
 public:
  using R = std::invoke_result_t<F&>;
  using Result = std::expected<R, std::string>;

  explicit run_blocking(F work) : work_(std::move(work)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // Nothing of `this` may be touched once the task is resumed, and the job resumes
    // it as its last step.
    auto job = [this, h] {
      compute();
      detail::resume_on_workers(h);
    };
    // A refused job is dropped unrun, so the work then runs here.
    if (!blocking_pool().post(Job(std::move(job)))) {
      compute();
      h.resume();
    }
  }
  Result await_resume() { return std::move(*result_); }

 private:
  void compute() {
    try {
      if constexpr (std::is_void_v<R>) {
        work_();
        result_.emplace();
      } else {
        result_.emplace(work_());
      }
    } catch (...) {
      result_.emplace(std::unexpect, abnormal_end_text(std::current_exception()));
    }
  }

  F work_;
  std::optional<Result> result_;
};

// A task that runs `work()` on the blocking pool and ends with its result as
// `run_blocking` gives it: the body of a job (running_job.h) whose work blocks.
template <class F>
Task<typename run_blocking<F>::Result> blocking_task(F work) {
  auto running = run_blocking<F>(std::move(work));
  auto outcome = co_await running;
  co_return outcome;
}

// Waits for a callback: `start` is called with a one-shot function that must be called
// exactly once, from any thread, with the answer; the awaiting task is then resumed on
// a worker with that answer. (Dialogs answer this way.)
template <class T>
class answer_of {
 public:
  using Start = std::move_only_function<void(std::move_only_function<void(T)>)>;

  explicit answer_of(Start start) : start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // The answer may come, and the task go on and end, before `start` returns; so
    // `start` is moved out of the frame first.
    Start start = std::move(start_);
    start([this, h](T answer) {
      answer_.emplace(std::move(answer));
      detail::resume_on_workers(h);
    });
  }
  T await_resume() { return std::move(*answer_); }

 private:
  Start start_;
  std::optional<T> answer_;
};

}  // namespace lumivane::core::runtime
