#include "app/scheme/request_pools.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/scheme/scheme_router.h"
#include "core/runtime/thread_pool.h"
#include "protocol/text/form_query.h"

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

// The requests posted and not yet ended, of every app of the process.
struct RequestsInFlight {
  std::mutex mutex;
  std::condition_variable none;
  std::size_t count = 0;
};

RequestsInFlight& in_flight() {
  static auto* requests = new RequestsInFlight;  // never destroyed, as the pools
  return *requests;
}

// Counts one request from its post to the end of its job, the response's memory given
// back included.
class RequestCount {
 public:
  RequestCount() {
    const std::lock_guard lock(in_flight().mutex);
    ++in_flight().count;
  }
  RequestCount(const RequestCount&) = delete;
  RequestCount& operator=(const RequestCount&) = delete;
  ~RequestCount() {
    RequestsInFlight& requests = in_flight();
    const std::lock_guard lock(requests.mutex);
    if (--requests.count == 0) requests.none.notify_all();
  }
};

}  // namespace

void wait_for_scheme_requests() {
  RequestsInFlight& requests = in_flight();
  std::unique_lock lock(requests.mutex);
  requests.none.wait(lock, [&] { return requests.count == 0; });
}

std::size_t scheme_request_threads() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

void handle_scheme_request(AppHandle& app, text::SchemeTarget target, SchemeResponder respond) {
  // Taken in before it is queued: the state's end waits for it, and the state is there
  // when it runs.
  Admission admission = app.admit();
  if (!admission) return respond(respond_text(503, refusal_text(admission.error())));
  auto shared = std::make_shared<SchemeResponder>(std::move(respond));
  core::runtime::ThreadPool& pool =
      target.path == "/volume" ? volume_request_pool() : scheme_request_pool();
  auto admitted = std::make_shared<Admitted>(std::move(*admission));
  const bool queued = pool.post([target = std::move(target), shared, admitted,
                                 counted = std::make_shared<RequestCount>()]() mutable {
    (*shared)(route_scheme_request(*admitted->state, target.path, target.query));
    admitted.reset();
    counted.reset();
  });
  if (!queued) (*shared)(respond_text(503, "Lumivane is busy. Try again in a moment."));
}

void make_thumbnails_ahead(AppHandle& app, const std::vector<std::string>& series_ids) {
  const std::size_t count = std::min(series_ids.size(), kThumbnailsAhead);
  for (std::size_t i = 0; i < count; ++i) {
    handle_scheme_request(app, {"/thumb", text::form_encode({{"series", series_ids[i]}})},
                          [](SchemeResponse) {});
  }
}

}  // namespace lumivane::app
