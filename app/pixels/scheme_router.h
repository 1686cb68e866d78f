#pragma once

// The `lumivane` URI scheme: every image byte the page shows comes this way (series
// thumbnails, raw frames and volumes, the pictures of the example studies and of the
// manual, the segmentation and X-ray overlays). The page reaches the same routes as
// lumivane://localhost/<route> and, in the web view's http form, as
// http://lumivane.localhost/<route>.
//
// Every answer carries exactly three headers: its content type, "Access-Control-Allow-
// Origin: *" and "Cache-Control: no-store"; every text answer is one line of UTF-8 with
// "text/plain; charset=utf-8".

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "core/pixels/decoded_frame.h"
#include "core/volume/series_volume.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::app {

struct SchemeResponse {
  std::uint16_t status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;

  // Content-Type, Access-Control-Allow-Origin, Cache-Control, in this order.
  std::array<std::pair<std::string_view, std::string_view>, 3> headers() const;
};

inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

SchemeResponse build_scheme_response(std::uint16_t status, std::string_view content_type,
                                     std::vector<std::uint8_t> body);
// A one-line text answer.
SchemeResponse respond_text(std::uint16_t status, std::string_view text);
// 400 "Missing parameter."
SchemeResponse respond_missing_parameter();

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The query split by the application/x-www-form-urlencoded rules: pairs at "&" (empty
// ones skipped), key and value at the first "=", "+" read as a space, percent escapes
// decoded (a "%" not followed by two hexadecimal digits stays as it is), and what does
// not decode as UTF-8 replaced by U+FFFD.
QueryPairs parse_query_pairs(std::string_view query);

// The value of the first pair whose key is exactly `key`.
std::optional<std::string_view> query_value(const QueryPairs& pairs, std::string_view key);

// An unsigned decimal of at most `max`: digits only, with one optional leading "+";
// none for anything else (empty, "+" alone, a sign, a space, too large).
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

// Whether `file` may name a file of a resource folder: present, no "/" or "\", no
// leading ".", no NUL or other control character, at least 4 bytes, ending with
// `extension` (exact case).
bool is_resource_file_name(std::string_view file, std::string_view extension);

// A series thumbnail: the frame through its own display window, not inverted, fitted
// into a square of 192 pixels with the pixel aspect `aspect`, as PNG; or the failure.
inline constexpr std::uint32_t kThumbnailSide = 192;
std::expected<std::vector<std::uint8_t>, std::string> render_series_thumbnail(
    const pixels::DecodedFrame& frame, double aspect);

// The image and frame (from 1) that a series' thumbnail shows: the middle frame of the
// series (of its first phase, for a series with phases), counted through its images in
// their stored order; none for a series without frames.
struct ThumbnailFrame {
  std::size_t instance = 0;  // into the series' instances
  std::uint32_t frame = 1;
};
std::optional<ThumbnailFrame> choose_thumbnail_frame(const dicom::SeriesSummary& series);

// The height of a pixel over its width: the row spacing over the column spacing when the
// image has exactly two spacing values, both finite and above zero; else 1.
double thumbnail_pixel_aspect(const dicom::Instance& instance);

// The answer to the request for `path` (exact and case-sensitive; empty counts as "/")
// with the query text after "?" (empty when there is none).
SchemeResponse route_scheme_request(AppState& state, std::string_view path, std::string_view query);

struct SchemeTarget {
  std::string path;
  std::string query;
};
// The path and query of lumivane://<host>/<path>?<query> or
// http://lumivane.localhost/<path>?<query> (a fragment dropped); none for another
// address.
std::optional<SchemeTarget> split_scheme_uri(std::string_view uri);

using SchemeResponder = std::move_only_function<void(SchemeResponse)>;

// Serves one request on a thread of the scheme's own pools and returns at once; the
// responder is called exactly once from that thread. `/volume` requests have a pool of
// their own, one thread per volume build that may run at once, so that requests waiting
// for a build hold none of the threads that serve thumbnails and frames; every other
// request goes to the general pool. A request that finds its pool's threads busy and its
// waiting places full is answered at once with 503 "Lumivane is busy. Try again in a
// moment.".
void handle_scheme_request(AppHandle& app, SchemeTarget target, SchemeResponder respond);

// The bounds of the two pools: their threads, and the requests that may wait for one.
inline constexpr auto kVolumeRequestThreads = static_cast<std::size_t>(volume::kConcurrentBuilds);
inline constexpr std::size_t kVolumeRequestsWaiting = 64;
std::size_t scheme_request_threads();  // one per hardware thread, at least four
inline constexpr std::size_t kSchemeRequestsWaiting = 1024;

}  // namespace lumivane::app
