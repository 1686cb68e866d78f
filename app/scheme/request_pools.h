#pragma once

// Where scheme requests run: two bounded pools of their own, so that a burst of requests
// can neither start thousands of threads nor let slow volume builds hold up thumbnails
// and frames.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/base/app_handle.h"
#include "app/scheme/scheme_response.h"
#include "core/volume/series_volume.h"
#include "protocol/text/scheme_uri.h"

namespace lumivane::app {

using SchemeResponder = std::move_only_function<void(SchemeResponse)>;

// Serves one request on a thread of the scheme's own pools and returns at once; the
// responder is called exactly once from that thread. `/volume` requests have a pool of
// their own, one thread per volume build that may run at once, so that requests waiting
// for a build hold none of the threads that serve thumbnails and frames; every other
// request goes to the general pool. A request that finds its pool's threads busy and its
// waiting places full is answered at once with 503 "Lumivane is busy. Try again in a
// moment.". The request is taken in by the door first (app_handle.h, `admit`): counted in
// the state's command tasks until its answer and responder have gone, so that the
// state's end waits for it; refused with 503 and the door's sentence before setup and
// once the end has begun.
void handle_scheme_request(AppHandle& app, text::SchemeTarget target, SchemeResponder respond);

// Asks for the thumbnails of the first `kThumbnailsAhead` of `series_ids` on the general
// pool, as the page's own requests would, and drops the answers: an import names its first
// new series so before it answers, and their thumbnails are cached when the page lists them.
inline constexpr std::size_t kThumbnailsAhead = 16;
void make_thumbnails_ahead(AppHandle& app, const std::vector<std::string>& series_ids);

// The bounds of the two pools: their threads, and the requests that may wait for one.
inline constexpr auto kVolumeRequestThreads =
    static_cast<std::size_t>(core::volume::kConcurrentBuilds);
inline constexpr std::size_t kVolumeRequestsWaiting = 64;
std::size_t scheme_request_threads();  // one per hardware thread, at least four
inline constexpr std::size_t kSchemeRequestsWaiting = 1024;

}  // namespace lumivane::app
