#include "app/scheme/request_pools.h"

#include <algorithm>
#include <chrono>
#include <memory>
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

}  // namespace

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
  const bool queued = pool.post([target = std::move(target), shared, admitted]() mutable {
    {
      // The answer, the request and the responder go first (the answer's memory given
      // back to the state's budget included); then the request counts out.
      const text::SchemeTarget served = std::move(target);
      const std::shared_ptr<SchemeResponder> responder = std::move(shared);
      (*responder)(route_scheme_request(*admitted->state, served.path, served.query));
    }
    admitted.reset();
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
