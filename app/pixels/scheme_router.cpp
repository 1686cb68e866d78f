/*
 * Answers the page's requests for image bytes: a pool thread decodes the query into pairs, matches
 * the path exactly and runs one serve function, whose SchemeResponse goes to the responder. A
 * failure comes back the same way, as a status with a line of text. The application state is
 * looked up only once a request has its thread, so a request that arrives before the state exists
 * gets 503. Requests run side by side and share the library, the frame cache and the thumbnail
 * cache of that state.
 */
#include "app/pixels/scheme_router.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>

#include "app/base/not_available.h"
#include "core/files/file_io.h"
#include "core/pixels/library_images.h"
#include "core/render/frame_render.h"
#include "core/render/png_encode.h"
#include "core/runtime/thread_pool.h"
#include "core/volume/series_volume.h"
#include "protocol/text/utf8.h"

namespace lumivane::app {

namespace {

// Answers -1 for a character that is no hexadecimal digit, which form_decode tests before it uses
// the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // Two digits make one byte: "%4a" gives 4 * 16 + 10 = 74, the letter "J".
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Cleaned only after the whole text is decoded, because one character may span several escapes:
  // "%C3%A9" is two bytes that are valid UTF-8 only together.
  return text::clean_utf8(bytes);
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

SchemeResponse serve_resource_file(const std::filesystem::path& folder, std::string_view file,
                                   std::string_view extension, std::string_view content_type,
                                   std::string_view unknown) {
  // The name is checked before it is joined to the folder, so a refused name never reaches the
  // disk. An absent `file` arrives here as an empty name and gets the same 400.
  if (!is_resource_file_name(file, extension)) return respond_missing_parameter();
  std::vector<std::uint8_t> bytes;
  if (files::read_regular_file(folder / std::string(file), true, bytes) != 0) {
    return respond_text(404, unknown);
  }
  return build_scheme_response(200, content_type, std::move(bytes));
}

SchemeResponse not_available_yet() {
  return respond_text(422, kNotAvailableYet);
}

SchemeResponse serve_thumb(AppState& state, const QueryPairs& pairs) {
  const auto series_id = query_value(pairs, "series");
  if (!series_id) return respond_missing_parameter();
  const render::ThumbnailCache::Lookup cached = state.thumbnails.find(*series_id);
  // The body is taken by value, so the response gets its own copy and the cached picture stays as
  // it is.
  if (cached.png) return build_scheme_response(200, "image/png", *cached.png);
  const auto series = library::find_series(*state.library, *series_id);
  if (!series) return respond_text(404, "Unknown series.");
  const auto chosen = choose_thumbnail_frame(*series);
  if (!chosen) return respond_text(404, "Empty series.");
  const dicom::Instance& image = series->instances[chosen->instance];
  auto frame =
      pixels::load_decoded_frame(*state.frame_cache, *state.library, image.sopUID, chosen->frame);
  if (!frame) return respond_text(422, frame.error());
  auto png = render_series_thumbnail(**frame, thumbnail_pixel_aspect(image));
  if (!png) return respond_text(422, png.error());
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
  // Only a finished picture is stored; a failure is worked out again at the next request. The
  // `removals` value comes from the lookup made before the series was read, not from a fresh one.
  state.thumbnails.store(std::string(*series_id), shared, cached.removals);
  return build_scheme_response(200, "image/png", *shared);
}

SchemeResponse serve_frame(AppState& state, const QueryPairs& pairs) {
  const auto uid = query_value(pairs, "uid");
  const auto frame_text = query_value(pairs, "frame");
  if (!uid || !frame_text) return respond_missing_parameter();
  // The limit is the largest 32-bit number, so the cast below loses nothing. Frame 0 passes this
  // check and is left to load_decoded_frame.
  const auto number = parse_unsigned_decimal(*frame_text, 0xFFFFFFFF);
  if (!number) return respond_missing_parameter();
  auto frame = pixels::load_decoded_frame(*state.frame_cache, *state.library, *uid,
                                          static_cast<std::uint32_t>(*number));
  if (!frame) return respond_text(422, frame.error());
  return build_scheme_response(200, "application/octet-stream",
                               pixels::encode_frame_response(**frame));
}

SchemeResponse serve_volume(AppState& state, const QueryPairs& pairs) {
  const auto series_id = query_value(pairs, "series");
  if (!series_id) return respond_missing_parameter();
  const auto series = library::find_series(*state.library, *series_id);
  // An unknown series is answered with 400 like an absent one, while serve_thumb answers it with
  // 404.
  if (!series) return respond_missing_parameter();
  // Anything but a plain number counts as phase 0; a phase beyond 32 bits is beyond
  // every series.
  const std::uint64_t phase =
      parse_unsigned_decimal(query_value(pairs, "phase").value_or(""), UINT64_MAX).value_or(0);
  // The phase is capped before the cast, because a plain cast would wrap: 4294967296 would become
  // phase 0, but capped it becomes 4294967295.
  auto volume = volume::build_series_volume(
      *state.frame_cache, *state.library, *series,
      static_cast<std::uint32_t>(std::min<std::uint64_t>(phase, UINT32_MAX)));
  if (!volume) return respond_text(422, volume.error());
  return build_scheme_response(200, "application/octet-stream",
                               volume::encode_volume_response(std::move(*volume)));
}

// Never destroyed, like the other pools: a request may still run at exit.
runtime::ThreadPool* new_request_pool(std::size_t threads, std::size_t waiting) {
  return new runtime::ThreadPool({.min_threads = 0,
                                  .max_threads = threads,
                                  .idle_timeout = std::chrono::seconds(10),
                                  .max_queued = waiting});
}

runtime::ThreadPool& scheme_request_pool() {
  // Built at the first request; the language runs a local static's initialization once, even when
  // several threads arrive together.
  static runtime::ThreadPool* pool =
      new_request_pool(scheme_request_threads(), kSchemeRequestsWaiting);
  return *pool;
}

runtime::ThreadPool& volume_request_pool() {
  static runtime::ThreadPool* pool =
      new_request_pool(kVolumeRequestThreads, kVolumeRequestsWaiting);
  return *pool;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> render_series_thumbnail(
    const pixels::DecodedFrame& frame, double aspect) {
  // The frame is drawn at its own size first; the aspect counts only in the second step, which
  // fits that picture into the square.
  const render::RgbaImage picture = render::render_frame_rgba(frame, std::nullopt, false);
  return render::encode_png_rgba(render::render_square_rgba(picture, kThumbnailSide, aspect));
}

std::optional<ThumbnailFrame> choose_thumbnail_frame(const dicom::SeriesSummary& series) {
  // Counted from 0 across all images. With images of 1, 1 and 10 frames the index is 12 / 2 = 6;
  // the third image starts at 2, so the answer is instance 2, frame 6 - 2 + 1 = 5. An image with
  // no frames is passed over, and a series whose images end before the index gives none.
  const std::uint64_t index = series.temporal ? series.temporal->slices / 2 : series.frameCount / 2;
  std::uint64_t first = 0;
  for (std::size_t i = 0; i < series.instances.size(); ++i) {
    const std::uint64_t frames = series.instances[i].frames;
    if (index >= first && index < first + frames) {
      return ThumbnailFrame{i, static_cast<std::uint32_t>(index - first + 1)};
    }
    first += frames;
  }
  return std::nullopt;
}

double thumbnail_pixel_aspect(const dicom::Instance& instance) {
  const std::vector<double>& s = instance.spacing;
  // The checks keep zero, negative, infinite and NaN spacings out of the division. Spacings of 0.5
  // and 0.25 give 2, a pixel twice as high as it is wide.
  if (s.size() == 2 && std::isfinite(s[0]) && s[0] > 0 && std::isfinite(s[1]) && s[1] > 0) {
    return s[0] / s[1];
  }
  return 1.0;
}

// The first value is a view into `content_type`, so the array must not be used after the response
// is changed or destroyed.
std::array<std::pair<std::string_view, std::string_view>, 3> SchemeResponse::headers() const {
  return {{{"Content-Type", content_type},
           {"Access-Control-Allow-Origin", "*"},
           {"Cache-Control", "no-store"}}};
}

SchemeResponse build_scheme_response(std::uint16_t status, std::string_view content_type,
                                     std::vector<std::uint8_t> body) {
  return SchemeResponse{status, std::string(content_type), std::move(body)};
}

SchemeResponse respond_text(std::uint16_t status, std::string_view text) {
  return build_scheme_response(status, kTextContentType, bytes_of(text));
}

SchemeResponse respond_missing_parameter() {
  return respond_text(400, "Missing parameter.");
}

// Splits before it decodes, so that an escaped "&" or "=" stays part of its key or value:
// "a=1%262&&b" gives "a" with "1&2", then "b" with an empty value.
QueryPairs parse_query_pairs(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(piece), std::string());
    } else {
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

// The answer is a view into `pairs`, which must outlive it. A key present with an empty value
// gives an empty view, not none.
std::optional<std::string_view> query_value(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value can neither pass `max` nor overflow. With a max of
    // 4294967295 and 429496729 read so far, a next digit 5 fits, since 4294967290 / 10 is
    // 429496729, but a 6 lowers the bound to 429496728 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_resource_file_name(std::string_view file, std::string_view extension) {
  if (file.size() < 4 || file.front() == '.' || !file.ends_with(extension)) return false;
  return std::none_of(file.begin(), file.end(), [](char c) {
    // Where char is signed, the bytes of non-ASCII characters are negative and would count as
    // control characters without this cast.
    const auto b = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || b < 0x20 || b == 0x7F;
  });
}

SchemeResponse route_scheme_request(AppState& state, std::string_view path,
                                    std::string_view query) {
  if (path.empty()) path = "/";
  const QueryPairs pairs = parse_query_pairs(query);
  if (path == "/thumb") return serve_thumb(state, pairs);
  if (path == "/frame") return serve_frame(state, pairs);
  if (path == "/volume") return serve_volume(state, pairs);
  if (path == "/sample") {
    return serve_resource_file(state.resources.samples, query_value(pairs, "file").value_or(""),
                               ".png", "image/png", "Unknown example.");
  }
  if (path == "/manual") {
    return serve_resource_file(state.resources.manual, query_value(pairs, "file").value_or(""),
                               ".jpg", "image/jpeg", "Unknown manual image.");
  }
  if (path == "/anatomy" || path == "/brevix") return not_available_yet();
  return respond_text(404, "Not found.");
}

std::optional<SchemeTarget> split_scheme_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "lumivane://";
  constexpr std::string_view kHttp = "http://lumivane.localhost";
  std::string_view rest;
  if (uri.starts_with(kScheme)) {
    rest = uri.substr(kScheme.size());
    // Any host is accepted here. When nothing follows it, the rest is empty, and so is the path,
    // which route_scheme_request reads as "/".
    rest = rest.substr(std::min(rest.find_first_of("/?#"), rest.size()));  // the host
  } else if (uri.starts_with(kHttp)) {
    rest = uri.substr(kHttp.size());
    // The prefix alone would also match a longer host name or one with a port, so the next
    // character must begin a path, query or fragment.
    if (!rest.empty() && rest.find_first_of("/?#") != 0) return std::nullopt;  // another host
  } else {
    return std::nullopt;
  }
  // The fragment goes first, so that a "?" inside it is not taken for the start of a query.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t q = rest.find('?');
  SchemeTarget target;
  target.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) target.query = std::string(rest.substr(q + 1));
  return target;
}

std::size_t scheme_request_threads() {
  // hardware_concurrency may answer 0 when the number is unknown; the minimum covers that too.
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

void handle_scheme_request(AppHandle& app, SchemeTarget target, SchemeResponder respond) {
  // Shared because the responder can only be moved: the queued task needs it, and so does the
  // refusal below when the pool does not take the task.
  auto shared = std::make_shared<SchemeResponder>(std::move(respond));
  runtime::ThreadPool& pool =
      target.path == "/volume" ? volume_request_pool() : scheme_request_pool();
  // The task holds `app` by reference, so the handle must outlive every queued request. The pool
  // is chosen above, before `target` is moved into the task.
  const bool queued = pool.post([&app, target = std::move(target), shared] {
    AppState* state = app.state();
    if (state == nullptr) return (*shared)(respond_text(503, "Lumivane is still starting."));
    (*shared)(route_scheme_request(*state, target.path, target.query));
  });
  if (!queued) (*shared)(respond_text(503, "Lumivane is busy. Try again in a moment."));
}

}  // namespace lumivane::app
