#include "app/scheme/request_pools.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "app/scheme/scheme_router.h"
#include "core/runtime/thread_pool.h"

namespace lumivane::app {

namespace {

// Never destroyed, like the other pools: a request may still run at exit.
core::runtime::ThreadPool* new_request_pool(std::size_t threads, std::size_t waiting) {
  return new core::runtime::ThreadPool({.min_threads = 0,
                                        .max_threads = threads,
                                        .idle_timeout = std::chrono::seconds(10),
                                        .max_queued = waiting});
}

core::runtime::ThreadPool& scheme_request_pool() {
  static core::runtime::ThreadPool* pool =
      new_request_pool(scheme_request_threads(), kSchemeRequestsWaiting);
  return *pool;
}

core::runtime::ThreadPool& volume_request_pool() {
  static core::runtime::ThreadPool* pool =
      new_request_pool(kVolumeRequestThreads, kVolumeRequestsWaiting);
  return *pool;
}

}  // namespace

std::size_t scheme_request_threads() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

void handle_scheme_request(AppHandle& app, text::SchemeTarget target, SchemeResponder respond) {
  auto shared = std::make_shared<SchemeResponder>(std::move(respond));
  core::runtime::ThreadPool& pool =
      target.path == "/volume" ? volume_request_pool() : scheme_request_pool();
  const bool queued = pool.post([&app, target = std::move(target), shared] {
    AppState* state = app.state();
    if (state == nullptr) return (*shared)(respond_text(503, "Lumivane is still starting."));
    (*shared)(route_scheme_request(*state, target.path, target.query));
  });
  if (!queued) (*shared)(respond_text(503, "Lumivane is busy. Try again in a moment."));
}

}  // namespace lumivane::app
