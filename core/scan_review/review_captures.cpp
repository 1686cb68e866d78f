/*
 * Turns one frame of a scan series into square canvas images, together with the mapping that leads
 * from a place on the canvas back to a point in space. Both entry points, render_captures and
 * render_single_capture, first go through decode, which finds the image holding the frame and
 * loads its pixels. A scale and an offset per axis then drive everything: place and capture_bounds
 * derive the geometry from the same numbers that position the frame, so picture and mapping must
 * change together. render_captures fits the whole frame and yields an encoded PNG per window,
 * while render_single_capture magnifies around a point and returns raw pixels. A stop flag is read
 * between the costly steps and ends the work with the stopped failure.
 */
#include "core/scan_review/review_captures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/pixels/library_images.h"
#include "core/render/png_encode.h"
#include "core/runtime/random_id.h"
#include "protocol/dicom/orientation.h"
#include "protocol/dicom/slice_order.h"
#include "protocol/geometry/plane_geometry.h"
#include "protocol/text/base64.h"

namespace lumivane::core::scan_review {

using lumivane::dicom::Instance;
using lumivane::dicom::SeriesSummary;

namespace {

// Held as a double so that the scale and offset arithmetic below never falls into integer
// division.
constexpr double kSide = kCanvasSide;
constexpr std::string_view kFrameMissingAtRender =
    "A source frame is missing. Reimport this study before resuming.";
constexpr std::string_view kFrameMissing = "A source frame is missing.";
constexpr std::string_view kTooLarge = "This frame exceeds the image transfer limit.";

Failure capture_failure(FailureKind kind, std::string text) {
  return {kind, std::move(text)};
}

// The image holding frame `slice_index` of the series and the frame's number in it.
struct HeldFrame {
  // Points into the series' own instance list, so the series must outlive this record and keep
  // that list unchanged.
  const Instance* instance = nullptr;
  std::uint32_t frame = 0;  // from 1
};

// Walks the images in list order, with `start` as the number of frames before the current one. For
// images of 1, 10 and 5 frames, index 3 fails 3 < 1, then passes 3 < 11 and gives the second
// image, frame 3 - 1 + 1 = 3. An index at or past the total gives nullopt.
std::optional<HeldFrame> locate_frame(const SeriesSummary& series, std::uint64_t slice_index) {
  std::uint64_t start = 0;
  for (const Instance& instance : series.instances) {
    if (slice_index < start + instance.frames) {
      return HeldFrame{&instance, static_cast<std::uint32_t>(slice_index - start + 1)};
    }
    start += instance.frames;
  }
  return std::nullopt;
}

bool series_has_spacing(const SeriesSummary& series) {
  return std::any_of(series.instances.begin(), series.instances.end(), [](const Instance& i) {
    return lumivane::dicom::has_usable_pixel_spacing(i.spacing);
  });
}

// Height of a pixel relative to its width: spacing_x 0.5 and spacing_y 1 give 2, so rows are drawn
// twice as tall as columns are wide. Without positive spacing on both axes pixels count as square.
double aspect_of(const geometry::PlaneGeometry& plane) {
  return plane.spacing_x > 0 && plane.spacing_y > 0 ? plane.spacing_y / plane.spacing_x : 1.0;
}

Vec3 scaled(const Vec3& v, double k) {
  return {v[0] * k, v[1] * k, v[2] * k};
}
Vec3 plus(const Vec3& a, const Vec3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 unit(const Vec3& v) {
  const double n = geometry::length(v);
  // A zero vector is divided by 1 and stays zero, which avoids a division by zero.
  return scaled(v, 1.0 / (n == 0 ? 1.0 : n));
}

// The orientation letters of the image that holds the frame.
std::optional<CaptureOrientation> orientation_of(const Instance& instance) {
  if (!lumivane::dicom::has_usable_plane_geometry(instance.orientation, instance.position)) {
    return std::nullopt;
  }
  const Vec3 row =
      unit({instance.orientation[0], instance.orientation[1], instance.orientation[2]});
  const Vec3 col =
      unit({instance.orientation[3], instance.orientation[4], instance.orientation[5]});
  const Vec3 minus_row = scaled(row, -1), minus_col = scaled(col, -1);
  // Canvas x grows along the row direction and y along the column direction, so the letters run
  // left edge, right edge, top edge, bottom edge. Changing this order would swap the labels on
  // opposite sides.
  return CaptureOrientation{
      lumivane::dicom::orientation_letters(minus_row), lumivane::dicom::orientation_letters(row),
      lumivane::dicom::orientation_letters(minus_col), lumivane::dicom::orientation_letters(col)};
}

// Fills the mapping of a frame placed with these scales and offsets.
void place(CaptureGeometry& g, const geometry::PlaneGeometry& plane, std::uint32_t cols,
           std::uint32_t rows, double sx, double sy, double offX, double offY) {
  // Takes a canvas position as fractions from 0 to 1 back to a point in space. The half pixel is
  // taken off because whole column and row numbers stand for pixel centres: with no offset, x = 0
  // is the outer edge of the first pixel, column -0.5.
  auto at = [&](double x, double y) {
    const double col = (kSide * x - offX) / sx - 0.5;
    const double row = (kSide * y - offY) / sy - 0.5;
    return plus(plane.origin, plus(scaled(plane.row, col * plane.spacing_x),
                                   scaled(plane.column, row * plane.spacing_y)));
  };
  g.origin = at(0, 0);
  g.xEnd = at(1, 0);
  g.yEnd = at(0, 1);
  g.normal = scaled(geometry::cross(plane.row, plane.column), -1);
  // Row numbers grow down the canvas along `column`, so up is its opposite.
  g.up = scaled(plane.column, -1);
  g.bounds = capture_bounds(cols, rows, sx, sy, offX, offY);
}

struct Located {
  HeldFrame held;
  // Shared ownership keeps the decoded pixels alive while the callers hold references into this
  // record.
  std::shared_ptr<const core::pixels::DecodedFrame> frame;
  geometry::PlaneGeometry plane;
};

std::expected<Located, Failure> decode(const CaptureSource& source, const SeriesSummary& series,
                                       std::uint64_t slice_index, std::string_view missing,
                                       const std::atomic<bool>& stop) {
  const auto held = locate_frame(series, slice_index);
  // The lookup comes before the stop check, so an index outside the series is reported as missing
  // even when a stop is already set. The caller picks the sentence.
  if (!held)
    return std::unexpected(capture_failure(FailureKind::invalid_data, std::string(missing)));
  if (stop.load()) return std::unexpected(Failure::stopped());
  auto frame = core::pixels::load_decoded_frame(source.frames, source.library,
                                                held->instance->sopUID, held->frame);
  if (!frame)
    return std::unexpected(capture_failure(FailureKind::invalid_data, std::move(frame.error())));
  return Located{*held, std::move(*frame), geometry::image_plane_geometry(*held->instance)};
}

// Halves go up, also below zero: 2.5 gives 3 and -600.5 gives -600, where std::round would give
// -601.
long long rounded(double v) {
  return static_cast<long long>(std::floor(v + 0.5));
}

std::expected<std::string, Failure> new_id() {
  auto id = core::runtime::new_uuid_v4();
  if (!id) return std::unexpected(capture_failure(FailureKind::internal, std::move(id.error())));
  return std::move(*id);
}

}  // namespace

CaptureBounds capture_bounds(std::uint32_t cols, std::uint32_t rows, double sx, double sy,
                             double offX, double offY) {
  // Gives the span between the centres of the first and last pixel, not their outer edges, as
  // fractions of the canvas. With 512 columns filling the width it runs from 0.5/512 to 511.5/512.
  // A count of zero is caught first because n - 1 would wrap around in unsigned arithmetic.
  auto span = [](double off, double s, std::uint32_t n) {
    const double last = n == 0 ? 0 : n - 1;
    const double a = (off + 0.5 * s) / kSide, b = (off + (last + 0.5) * s) / kSide;
    return std::pair(std::min(a, b), std::max(a, b));
  };
  const auto [x0, x1] = span(offX, sx, cols);
  const auto [y0, y1] = span(offY, sy, rows);
  return {x0, x1, y0, y1};
}

CaptureFit fit_frame_into_canvas(std::uint32_t cols, std::uint32_t rows, double aspect) {
  const double across = kSide / cols;
  const double down = kSide / (rows * aspect);
  // The smaller scale lets the whole frame fit, and the offsets centre it on the other axis. A
  // frame of 512 by 256 square pixels gets side/512, fills the width and leaves a quarter of the
  // side empty above and below.
  const double s = std::isnan(down) ? across : std::min(across, down);
  CaptureFit fit;
  fit.sx = s;
  fit.sy = s * aspect;
  fit.offX = (kSide - cols * fit.sx) / 2;
  fit.offY = (kSide - rows * fit.sy) / 2;
  fit.bounds = capture_bounds(cols, rows, fit.sx, fit.sy, fit.offX, fit.offY);
  return fit;
}

TargetWindow embedded_window(const core::pixels::DecodedFrame& frame) {
  // Centre 127.5 with width 255 spans 0 to 255, the full range of an 8-bit colour channel.
  if (frame.kind == core::pixels::SampleKind::Rgb8) return {255, 127.5};
  TargetWindow w{frame.windowWidth, frame.windowCenter};
  if (!(std::isfinite(w.center) && std::isfinite(w.width) && w.width >= 1)) {
    // With no stored window of width 1 or more, the window covers the frame's whole rescaled
    // range: 0 to 4000 with slope 1 and intercept -1000 gives width 4000, centre 1000. Min and max
    // are taken after rescaling because a negative slope swaps the ends. A flat frame gets width
    // 1.
    const double a = double(frame.minValue) * frame.rescaleSlope + frame.rescaleIntercept;
    const double b = double(frame.maxValue) * frame.rescaleSlope + frame.rescaleIntercept;
    const double low = std::min(a, b), high = std::max(a, b);
    w = {std::max(high - low, 1.0), (low + high) / 2};
  }
  // Reached with bad numbers when the rescale values themselves are not finite; a fixed window
  // then stands in.
  if (!(std::isfinite(w.width) && w.width > 0) || !std::isfinite(w.center)) return {400, 40};
  return w;
}

std::string window_name(double width, double center) {
  // Names are matched on rounded values, so 399.6 / 40.2 is still "Soft tissue". A pair without a
  // name, such as 300 / 50, becomes "W 300 / L 50".
  const long long w = rounded(width), c = rounded(center);
  if (w == 80 && c == 40) return "Brain";
  if (w == 400 && c == 40) return "Soft tissue";
  if (w == 350 && c == 50) return "Abdomen";
  if (w == 1500 && c == -600) return "Lung";
  if ((w == 1800 || w == 2000) && c == 400) return "Bone";
  char text[64];
  std::snprintf(text, sizeof text, "W %lld / L %lld", w, c);
  return text;
}

std::vector<CaptureWindow> review_windows_for_target(ReviewWindows choice,
                                                     std::string_view modality,
                                                     const std::optional<TargetWindow>& target,
                                                     const TargetWindow& embedded) {
  const CaptureWindow soft{"Soft tissue", 400, 40};
  // The paired presets apply to CT alone and override `target`. For other modalities `choice` has
  // no effect, and they share the single-window path below with `current`: the target if given,
  // else the embedded window.
  if (modality == "CT") {
    switch (choice) {
      case ReviewWindows::lung_soft:
        return {{"Lung", 1500, -600}, soft};
      case ReviewWindows::bone_soft:
        return {{"Bone", 2000, 400}, soft};
      case ReviewWindows::brain_soft:
        return {{"Brain", 80, 40}, soft};
      case ReviewWindows::current:
        break;
    }
  }
  if (!target) return {{"Embedded window", embedded.width, embedded.center}};
  return {{window_name(target->width, target->center), target->width, target->center}};
}

std::expected<std::vector<ReviewCapture>, Failure> render_captures(
    const CaptureSource& source, const SeriesSummary& series, std::uint64_t slice_index,
    std::string_view alias, ReviewWindows choice, const std::optional<TargetWindow>& target_window,
    const std::atomic<bool>& stop) {
  auto located = decode(source, series, slice_index, kFrameMissingAtRender, stop);
  if (!located) return std::unexpected(std::move(located.error()));
  const core::pixels::DecodedFrame& frame = *located->frame;
  const double t = aspect_of(located->plane);
  const CaptureFit fit = fit_frame_into_canvas(frame.width, frame.height, t);

  // Built once and copied into each capture, since the windows change the grey levels but not
  // where the frame lies.
  CaptureGeometry geometry;
  const Instance& holder = *located->held.instance;
  geometry.target = {holder.studyUID, holder.seriesUID, holder.sopUID, located->held.frame};
  place(geometry, located->plane, frame.width, frame.height, fit.sx, fit.sy, fit.offX, fit.offY);
  geometry.hasSpacing = series_has_spacing(series);
  geometry.orientation = orientation_of(holder);

  std::vector<ReviewCapture> captures;
  for (const CaptureWindow& window :
       review_windows_for_target(choice, series.modality, target_window, embedded_window(frame))) {
    if (stop.load()) return std::unexpected(Failure::stopped());
    ReviewCapture capture;
    static_cast<CaptureGeometry&>(capture) = geometry;
    // DisplayWindow takes the centre first, the reverse of TargetWindow and of `display` below.
    // The mapping in `geometry` comes from `fit`, so the renderer's placing for the same side and
    // `t` has to agree with fit_frame_into_canvas, or canvas positions would lead to the wrong
    // points.
    capture.canvas = core::render::render_frame_square(
        frame, core::render::DisplayWindow{window.center, window.width}, false, kCanvasSide, t);
    auto png = core::render::encode_png_rgba(capture.canvas);
    if (!png)
      return std::unexpected(capture_failure(FailureKind::internal, std::move(png.error())));
    capture.image = text::encode_base64(*png);
    // The limit applies to the encoded text, which is about a third longer than the PNG bytes. One
    // window over it fails the whole call, and captures already made are dropped.
    if (capture.image.size() > kMaxCaptureBase64) {
      return std::unexpected(capture_failure(FailureKind::too_large, std::string(kTooLarge)));
    }
    auto id = new_id();
    if (!id) return std::unexpected(std::move(id.error()));
    capture.captureId = std::move(*id);
    capture.series = alias;
    capture.modality = series.modality;
    capture.window = window;
    // Stored from 1, while `slice_index` counts from 0.
    capture.slice = static_cast<std::uint32_t>(slice_index + 1);
    capture.count = static_cast<std::uint32_t>(series.frameCount);
    capture.display = {window.width, window.center, 1, {0, 0}, 0, false, false, false};
    captures.push_back(std::move(capture));
  }
  return captures;
}

std::expected<ZoomedCapture, Failure> render_single_capture(
    const CaptureSource& source, const SeriesSummary& series, std::uint64_t slice_index,
    const std::optional<TargetWindow>& window, const Vec3& center, double zoom,
    const std::atomic<bool>& stop) {
  auto located = decode(source, series, slice_index, kFrameMissing, stop);
  if (!located) return std::unexpected(std::move(located.error()));
  const core::pixels::DecodedFrame& frame = *located->frame;
  const geometry::PlaneGeometry& plane = located->plane;
  const double t = aspect_of(plane);
  // The zoom is relative to the whole-frame fit, so zoom 1 keeps the scale render_captures uses
  // and 2 doubles it.
  const double s0 = fit_frame_into_canvas(frame.width, frame.height, t).sx;
  const double sx = s0 * zoom, sy = s0 * t * zoom;
  const Vec3 d{center[0] - plane.origin[0], center[1] - plane.origin[1],
               center[2] - plane.origin[2]};
  // The dot products keep just the part of `d` lying in the frame's plane, so a centre off the
  // plane is projected onto it.
  const double col = geometry::dot(d, plane.row) / plane.spacing_x;
  const double row = geometry::dot(d, plane.column) / plane.spacing_y;
  // Puts the centre of pixel (col, row) in the middle of the canvas. For col 99.5 and sx 4 that
  // pixel centre lies 400 from the frame's left edge, so the frame starts at side/2 - 400, which
  // may be negative.
  const double offX = kSide / 2 - (col + 0.5) * sx, offY = kSide / 2 - (row + 0.5) * sy;

  ZoomedCapture capture;
  const Instance& holder = *located->held.instance;
  capture.target = {holder.studyUID, holder.seriesUID, holder.sopUID, located->held.frame};
  place(capture, plane, frame.width, frame.height, sx, sy, offX, offY);
  capture.hasSpacing = series_has_spacing(series);
  capture.orientation = orientation_of(holder);
  const TargetWindow used = window ? *window : embedded_window(frame);
  capture.width = used.width;
  capture.center = used.center;

  // The window is applied at the frame's own size first, so the loop below blends finished 8-bit
  // colours rather than raw samples.
  const core::render::RgbaImage picture = core::render::render_frame_rgba(
      frame, core::render::DisplayWindow{used.center, used.width}, false);
  core::render::RgbaImage& canvas = capture.canvas;
  canvas.width = canvas.height = kCanvasSide;
  canvas.pixels.assign(std::size_t(kCanvasSide) * kCanvasSide * 4, 0);
  const double cols = frame.width, rows = frame.height;
  for (std::uint32_t i = 0; i < kCanvasSide; ++i) {
    for (std::uint32_t j = 0; j < kCanvasSide; ++j) {
      std::uint8_t* out = &canvas.pixels[(std::size_t(i) * kCanvasSide + j) * 4];
      // Alpha is set before the bounds test, so canvas pixels outside the frame end up opaque
      // black.
      out[3] = 255;
      // The same inverse mapping as in `place`, taken at the middle of the canvas pixel; the two
      // must stay in step for the geometry to fit the picture.
      double u = (j + 0.5 - offX) / sx - 0.5, v = (i + 0.5 - offY) / sy - 0.5;
      if (u < -0.5 || u > cols - 0.5 || v < -0.5 || v > rows - 0.5) continue;
      // The test above lets in the outer half of the border pixels, and the clamp keeps their
      // indices valid. With 512 columns, u = 511.3 becomes 511, c1 stays 511 and the border colour
      // is repeated.
      u = std::clamp(u, 0.0, cols - 1);
      v = std::clamp(v, 0.0, rows - 1);
      const auto c0 = static_cast<std::uint32_t>(u), r0 = static_cast<std::uint32_t>(v);
      const std::uint32_t c1 = std::min(c0 + 1, frame.width - 1);
      const std::uint32_t r1 = std::min(r0 + 1, frame.height - 1);
      const double fu = u - c0, fv = v - r0;
      auto px = [&](std::uint32_t c, std::uint32_t r, int k) {
        return double(picture.pixels[(std::size_t(r) * picture.width + c) * 4 + k]);
      };
      for (int k = 0; k < 3; ++k) {
        // Blends along the row first, then between the rows. With fu 0.25 and fv 0.5, a top pair
        // 100, 200 gives 125, a bottom pair 0, 100 gives 25, and the result is 75.
        const double top = px(c0, r0, k) * (1 - fu) + px(c1, r0, k) * fu;
        const double bottom = px(c0, r1, k) * (1 - fu) + px(c1, r1, k) * fu;
        out[k] = static_cast<std::uint8_t>(
            std::clamp(std::round(top * (1 - fv) + bottom * fv), 0.0, 255.0));
      }
    }
  }
  // The resampling loop does not watch the flag, so a stop set during it takes effect here and the
  // finished canvas is discarded.
  if (stop.load()) return std::unexpected(Failure::stopped());
  auto id = new_id();
  if (!id) return std::unexpected(std::move(id.error()));
  capture.captureId = std::move(*id);
  return capture;
}

}  // namespace lumivane::core::scan_review
