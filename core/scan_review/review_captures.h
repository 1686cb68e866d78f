#pragma once

// What the review model is shown: square 1024 × 1024 pictures of one frame in one
// display window, each with the geometry that maps a picture point back to the frame and
// to patient space. Points on a picture are canvas coordinates: (x, y) from 0 to 1 over
// the canvas, origin top left, y downward.
//
// Plain blocking functions without shared state; callers run them on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/library/study_library.h"
#include "core/pixels/decoded_frame.h"
#include "core/pixels/frame_cache.h"
#include "core/render/frame_render.h"
#include "core/runtime/stop_flag.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/geometry/vec3.h"
#include "protocol/scan_review/records.h"
#include "protocol/workspace/view.h"

namespace lumivane::core::scan_review {

using geometry::Vec3;
using ::lumivane::scan_review::ReviewWindows;
using ::lumivane::scan_review::TargetWindow;
using ::lumivane::workspace::ImageReference;

inline constexpr std::uint32_t kCanvasSide = 1024;
// The longest picture text a capture may carry.
inline constexpr std::size_t kMaxCaptureBase64 = 4'000'000;

struct CaptureWindow {
  std::string name;  // as the model sees it: "Lung", "Soft tissue", "Embedded window", ...
  double width = 0;
  double center = 0;
  friend bool operator==(const CaptureWindow&, const CaptureWindow&) = default;
};

// Patient-direction letters (zero to three of L, R, A, P, S, I) of the picture's edges.
struct CaptureOrientation {
  std::string left, right, top, bottom;
  friend bool operator==(const CaptureOrientation&, const CaptureOrientation&) = default;
};

// The part of the canvas that shows the frame, between the centres of its outermost
// pixels.
struct CaptureBounds {
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  friend bool operator==(const CaptureBounds&, const CaptureBounds&) = default;
};

// How a frame sits on the canvas: frame pixel (c, r) covers offX + c·sx to
// offX + (c + 1)·sx across and offY + r·sy to offY + (r + 1)·sy down, in canvas pixels.
struct CaptureFit {
  double sx = 0, sy = 0, offX = 0, offY = 0;
  CaptureBounds bounds;
};

// The fit of a cols × rows frame whose pixels are `aspect` (row spacing over column
// spacing) times as tall as wide: as large as fits, centred.
CaptureFit fit_frame_into_canvas(std::uint32_t cols, std::uint32_t rows, double aspect);
// The bounds of a frame placed with these scales and offsets.
CaptureBounds capture_bounds(std::uint32_t cols, std::uint32_t rows, double sx, double sy,
                             double offX, double offY);

// What maps a canvas point back: origin, xEnd and yEnd are the patient-space points of
// the canvas points (0, 0), (1, 0) and (0, 1); the mapping is affine.
struct CaptureGeometry {
  ImageReference target;
  Vec3 origin{}, xEnd{}, yEnd{};
  Vec3 normal{};  // −(row × column)
  Vec3 up{};      // −column, towards the top of the picture
  CaptureBounds bounds;
  bool hasSpacing = false;  // some image of the series has a usable pixel spacing
  std::optional<CaptureOrientation> orientation;  // none when the frame's is unusable
};

struct ReviewCapture : CaptureGeometry {
  std::string captureId;  // a fresh UUID for every picture
  std::string series;     // the series alias
  std::string modality;
  CaptureWindow window;
  std::string image;        // the PNG in standard base64
  std::uint32_t slice = 0;  // 1-based over every frame of the series
  std::uint32_t count = 0;
  workspace::Display display;  // the view a key image of this capture saves
  core::render::RgbaImage canvas;
};

// A zoomed view for the caliper refinement: not encoded, and without a window name.
struct ZoomedCapture : CaptureGeometry {
  std::string captureId;
  double width = 0, center = 0;  // the window used
  core::render::RgbaImage canvas;
};

// The frame's own window: 255 / 127.5 for colour; the stored one when usable; else
// the span of its values through the rescale (at least 1 wide); else 400 / 40.
TargetWindow embedded_window(const core::pixels::DecodedFrame& frame);

// One or two windows: for CT with a preset choice the preset's and "Soft tissue";
// otherwise the target's window, named by its rounded values, or the embedded window.
std::vector<CaptureWindow> review_windows_for_target(ReviewWindows choice,
                                                     std::string_view modality,
                                                     const std::optional<TargetWindow>& target,
                                                     const TargetWindow& embedded);

// The name of a window by its values rounded to whole numbers: "Brain", "Soft tissue",
// "Abdomen", "Lung", "Bone", or "W <width> / L <center>".
std::string window_name(double width, double center);

// Where the frames come from.
struct CaptureSource {
  const core::library::StudyLibrary& library;
  core::pixels::FrameCache& frames;
};

// The captures of frame `slice_index` (from 0 over every frame of the series), one a
// window, in window order. Stopped (before decoding and before each window) gives the
// stopped failure; other failures: "A source frame is missing. Reimport this study
// before resuming.", the decoder's text, "PNG encoding failed: ...", "This frame exceeds
// the image transfer limit.".
std::expected<std::vector<ReviewCapture>, Failure> render_captures(
    const CaptureSource& source, const lumivane::dicom::SeriesSummary& series,
    std::uint64_t slice_index, std::string_view alias, ReviewWindows choice,
    const std::optional<TargetWindow>& target_window, const std::atomic<bool>& stop);

// The frame magnified `zoom` times over the whole-frame fit, with the patient-space
// point `center` on the canvas centre, resampled bilinearly; the embedded window when
// `window` is none.
std::expected<ZoomedCapture, Failure> render_single_capture(
    const CaptureSource& source, const lumivane::dicom::SeriesSummary& series,
    std::uint64_t slice_index, const std::optional<TargetWindow>& window, const Vec3& center,
    double zoom, const std::atomic<bool>& stop);

}  // namespace lumivane::core::scan_review
