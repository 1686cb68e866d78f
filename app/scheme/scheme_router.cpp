/*
 * Answers one scheme request by matching its path to a route and reading the route's parameters
 * from the query. The thumbnail, frame and volume routes work in the same order: check the
 * parameters, estimate the memory, reserve it in the decode budget, and only then decode or build.
 * A successful answer leaves with its reservation cut down to the size of its body. The overlay
 * routes let their own code fill the reservation, while the example and manual pictures are served
 * without one. Refusals and failures become short text answers.
 */
#include "app/scheme/scheme_router.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "app/brevix/brevix_overlay.h"
#include "app/scheme/decode_memory.h"
#include "app/scheme/resource_files.h"
#include "app/scheme/thumbnails.h"
#include "app/segmentation/saved_results.h"
#include "core/pixels/library_images.h"
#include "core/volume/series_volume.h"
#include "protocol/text/form_query.h"
#include "protocol/text/unsigned_decimal.h"

namespace lumivane::app {

namespace {

using text::query_value;
using text::QueryPairs;

// Holds `bytes` of the decode budget while the request is answered (waiting for room),
// or the answer that refuses a request larger than the whole budget.
std::expected<core::runtime::MemoryReservation, SchemeResponse> reserve_decode(
    AppState& state, std::uint64_t bytes) {
  auto reservation = state.decode_budget->reserve(bytes);
  if (!reservation) return std::unexpected(respond_text(422, reservation.error().message));
  return std::move(*reservation);
}

// The answer holding its body's share of `reservation` until the body is freed; the
// rest is given back now.
SchemeResponse holding(SchemeResponse response, core::runtime::MemoryReservation& reservation) {
  // Cut down before the move below, after which the caller's object no longer stands for these
  // bytes.
  reservation.shrink_to(response.body.size());
  response.held = std::move(reservation);
  return response;
}

SchemeResponse serve_thumb(AppState& state, const QueryPairs& pairs) {
  const auto series_id = query_value(pairs, "series");
  if (!series_id) return respond_missing_parameter();
  // Looked up before anything is reserved, so a cached thumbnail is answered without waiting for
  // room in the budget and without reading the library.
  const core::render::ThumbnailCache::Lookup cached = state.thumbnails.find(*series_id);
  if (cached.png) {
    return build_scheme_response(200, "image/png", core::files::ByteBuffer::copy_of(*cached.png));
  }
  const auto series = core::library::find_series(*state.library, *series_id);
  if (!series) return respond_text(404, "Unknown series.");
  const auto chosen = choose_thumbnail_frame(*series);
  // A series can be known and still have no frame to show, which gets a 404 with its own text.
  if (!chosen) return respond_text(404, "Empty series.");
  const dicom::Instance& image = series->instances[chosen->instance];
  // Made before the decode and kept in a local, so that it covers the decoding and drawing below.
  auto reservation = reserve_decode(state, thumbnail_request_bytes(image));
  if (!reservation) return std::move(reservation.error());
  auto frame = core::pixels::load_decoded_frame(*state.frame_cache, *state.library, image.sopUID,
                                                chosen->frame);
  if (!frame) return respond_text(422, frame.error());
  auto png = render_series_thumbnail(**frame, thumbnail_pixel_aspect(image));
  if (!png) return respond_text(422, png.error());
  // The cache keeps this shared buffer, while the answer gets a copy of its own.
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
  // The `removals` value is the one the lookup returned before the frame was decoded, not one read
  // afresh here.
  state.thumbnails.store(std::string(*series_id), shared, cached.removals);
  return holding(build_scheme_response(200, "image/png", core::files::ByteBuffer::copy_of(*shared)),
                 *reservation);
}

SchemeResponse serve_frame(AppState& state, const QueryPairs& pairs) {
  const auto uid = query_value(pairs, "uid");
  const auto frame_text = query_value(pairs, "frame");
  if (!uid || !frame_text) return respond_missing_parameter();
  // The upper bound is the largest 32-bit value, so the casts of the number below lose nothing. A
  // larger number is answered like a missing one.
  const auto number = text::parse_unsigned_decimal(*frame_text, 0xFFFFFFFF);
  if (!number) return respond_missing_parameter();
  // A cached frame costs only the response's copy of it.
  std::uint64_t need = 0;
  if (const auto cached = state.frame_cache->lookup(*uid, static_cast<std::uint32_t>(*number))) {
    need = cached->samples.size();
  } else if (const auto image = core::pixels::LibraryImages(*state.library).find_instance(*uid)) {
    need = frame_request_bytes(*image);
  }
  auto reservation = reserve_decode(state, need);
  if (!reservation) return std::move(reservation.error());
  auto frame = core::pixels::load_decoded_frame(*state.frame_cache, *state.library, *uid,
                                                static_cast<std::uint32_t>(*number));
  if (!frame) return respond_text(422, frame.error());
  return holding(build_scheme_response(200, "application/octet-stream",
                                       core::pixels::encode_frame_response(**frame)),
                 *reservation);
}

SchemeResponse serve_volume(AppState& state, const QueryPairs& pairs) {
  const auto series_id = query_value(pairs, "series");
  if (!series_id) return respond_missing_parameter();
  const auto series = core::library::find_series(*state.library, *series_id);
  // An unknown series gets the same 400 as an absent parameter here, whereas the thumbnail route
  // answers 404.
  if (!series) return respond_missing_parameter();
  // Anything but a plain number counts as phase 0; a phase beyond 32 bits is beyond
  // every series.
  const std::uint64_t phase =
      text::parse_unsigned_decimal(query_value(pairs, "phase").value_or(""), UINT64_MAX)
          .value_or(0);
  // `exact=1` asks for the exact form of the same volume (the page's); the body is
  // binary16 otherwise.
  const bool exact = query_value(pairs, "exact") == "1";
  // With phases, only one phase is built: a series of 10 phases with 40 slices each is estimated
  // at 40 slices, not 400.
  const std::uint64_t slices = series->temporal ? series->temporal->slices : series->frameCount;
  std::optional<core::runtime::MemoryReservation> reservation;
  // The estimate needs a first image to measure by. Without one nothing is reserved, and the build
  // runs and decides the answer.
  if (!series->instances.empty()) {
    // Past the reconstruction limit the estimate is 0, so the budget does not refuse the request
    // and the build's own message is the one sent.
    auto reserved = reserve_decode(
        state, volume_request_bytes(series->instances.front(), slices, exact ? 4 : 2));
    if (!reserved) return std::move(reserved.error());
    reservation = std::move(*reserved);
  }
  // The phase is clamped, not just cast: 4294967296 cast to 32 bits would become 0 and bring back
  // the first phase instead of one beyond the series.
  auto volume = core::volume::build_series_volume(
      *state.frame_cache, *state.library, *series,
      static_cast<std::uint32_t>(std::min<std::uint64_t>(phase, UINT32_MAX)),
      exact ? core::volume::VolumeValues::Exact : core::volume::VolumeValues::Binary16);
  if (!volume) return respond_text(422, volume.error());
  SchemeResponse response = build_scheme_response(
      200, "application/octet-stream", core::volume::encode_volume_response(std::move(*volume)));
  // Only a series without images gets here with no reservation to hand on.
  if (!reservation) return response;
  return holding(std::move(response), *reservation);
}

}  // namespace

SchemeResponse route_scheme_request(AppState& state, std::string_view path,
                                    std::string_view query) {
  if (path.empty()) path = "/";
  const QueryPairs pairs = text::parse_query_pairs(query);
  if (path == "/thumb") return serve_thumb(state, pairs);
  if (path == "/frame") return serve_frame(state, pairs);
  if (path == "/volume") return serve_volume(state, pairs);
  if (path == "/sample") {
    // A missing `file` becomes an empty name, which fails the name check and is answered with 400.
    return serve_resource_file(state.resources.samples, query_value(pairs, "file").value_or(""),
                               ".png", "image/png", "Unknown example.");
  }
  if (path == "/manual") {
    return serve_resource_file(state.resources.manual, query_value(pairs, "file").value_or(""),
                               ".jpg", "image/jpeg", "Unknown manual image.");
  }
  // Their large answers hold their share of the decode budget until the page has them.
  if (path == "/anatomy") {
    // Passed by address for the callee to fill, then trimmed to the body's size once the body is
    // known.
    core::runtime::MemoryReservation held;
    auto body = serve_anatomy_resource(state, pairs, &held);
    if (!body) return respond_text(422, body.error());
    return holding(build_scheme_response(200, "application/octet-stream", std::move(*body)), held);
  }
  if (path == "/brevix") {
    core::runtime::MemoryReservation held;
    auto overlay = serve_brevix_overlay(state, pairs, &held);
    if (!overlay) return respond_text(422, overlay.error());
    return holding(build_scheme_response(200, "application/octet-stream", std::move(*overlay)),
                   held);
  }
  // Paths are compared whole, so "/", "/thumb/" and "/Thumb" all end here.
  return respond_text(404, "Not found.");
}

}  // namespace lumivane::app
