/*
 * Checks how a frame is laid on a 1024 × 1024 canvas, which windows it is shown through, how
 * canvas points become annotations, and what the rendered pictures hold. The earlier tests work on
 * hand-built geometry, frames and canvases; those on RenderCapturesTest import DICOM files, look a
 * series up in the library and render it through a CaptureSource, which pairs that library with a
 * frame cache. Canvas positions are fractions of the canvas side, and bounds mark the centres of
 * the frame's outermost pixels, not their edges. A zoomed frame can have bounds below 0 or above
 * 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/library/import.h"
#include "core/library/import_gather.h"
#include "core/scan_review/capture_overlays.h"
#include "core/scan_review/mark_geometry.h"
#include "core/scan_review/review_captures.h"
#include "protocol/text/base64.h"
#include "tests/core/scan_review/review_fixture.h"

namespace lumivane::core::scan_review {
namespace {

using ::lumivane::scan_review::ReviewWindows;
using testing::ReviewTest;

TEST(CaptureFit, Table) {
  struct Case {
    std::uint32_t cols, rows;
    double aspect, sx, sy, offX, offY;
    CaptureBounds bounds;
  };
  // In the first case 512 × 256 is doubled to 1024 × 512, which leaves 256 canvas pixels above it.
  // A frame pixel is then 2 wide, so its outermost centres lie 1 inside the edges: 1 and 1023
  // across, 257 and 767 down. In the second, aspect 2 makes each pixel twice as tall as wide, so
  // the height fills the canvas (256 × 4) and the width takes only 512, starting at 256.
  const std::vector<Case> cases = {
      {512, 256, 1, 2, 2, 0, 256, {1 / 1024.0, 1023 / 1024.0, 257 / 1024.0, 767 / 1024.0}},
      {256, 256, 2, 2, 4, 256, 0, {257 / 1024.0, 767 / 1024.0, 2 / 1024.0, 1022 / 1024.0}},
      {1024, 1024, 1, 1, 1, 0, 0, {0.5 / 1024, 1023.5 / 1024, 0.5 / 1024, 1023.5 / 1024}},
  };
  for (const Case& c : cases) {
    const CaptureFit fit = fit_frame_into_canvas(c.cols, c.rows, c.aspect);
    EXPECT_DOUBLE_EQ(fit.sx, c.sx);
    EXPECT_DOUBLE_EQ(fit.sy, c.sy);
    EXPECT_DOUBLE_EQ(fit.offX, c.offX);
    EXPECT_DOUBLE_EQ(fit.offY, c.offY);
    // An exact comparison works here because every bound is a short binary fraction over 1024,
    // which a double holds without rounding.
    EXPECT_EQ(fit.bounds, c.bounds) << c.cols << "x" << c.rows;
  }
}

TEST(CaptureWindows, NamesAndChoices) {
  struct Named {
    double width, center;
    const char* name;
  };
  // The preset is matched on rounded numbers, so 399.6 / 39.7 counts as 400 / 40, while 401 / 40
  // matches nothing and is named by its numbers. Halves round upwards, also below zero: 1199.5
  // gives 1200 and -300.5 gives -300, where std::round would give -301.
  for (const Named& n : std::vector<Named>{{399.6, 39.7, "Soft tissue"},
                                           {401, 40, "W 401 / L 40"},
                                           {1800, 400, "Bone"},
                                           {2000, 400, "Bone"},
                                           {80, 40, "Brain"},
                                           {350, 50, "Abdomen"},
                                           {1500, -600, "Lung"},
                                           {1199.5, -300.5, "W 1200 / L -300"}}) {
    EXPECT_EQ(window_name(n.width, n.center), n.name) << n.width << "/" << n.center;
  }
  const TargetWindow embedded{300, 20};
  // The lung and soft tissue pair applies to CT only; an MR image asked for the same choice gets
  // its embedded window alone.
  const auto lung =
      review_windows_for_target(ReviewWindows::lung_soft, "CT", std::nullopt, embedded);
  EXPECT_EQ(lung, (std::vector<CaptureWindow>{{"Lung", 1500, -600}, {"Soft tissue", 400, 40}}));
  EXPECT_EQ(review_windows_for_target(ReviewWindows::lung_soft, "MR", std::nullopt, embedded),
            (std::vector<CaptureWindow>{{"Embedded window", 300, 20}}));
  // A window given for the target wins over the embedded one. Only its name comes from rounding:
  // the width and centre stay 399.6 and 39.7.
  EXPECT_EQ(
      review_windows_for_target(ReviewWindows::current, "CT", TargetWindow{399.6, 39.7}, embedded),
      (std::vector<CaptureWindow>{{"Soft tissue", 399.6, 39.7}}));
}

TEST(CaptureWindows, EmbeddedWindow) {
  core::pixels::DecodedFrame frame;
  // Without a usable centre the window is derived from the range of the pixel values. Here the
  // lowest and highest are both 10, so the centre is 10 × 2 - 1024 = -1004, and the width comes
  // out as 1, not 0. The frame is changed step by step below, so each expectation builds on the
  // fields set before it.
  frame.windowCenter = std::nan("");
  frame.minValue = 10;
  frame.maxValue = 10;
  frame.rescaleSlope = 2;
  frame.rescaleIntercept = -1024;
  EXPECT_EQ(embedded_window(frame), (TargetWindow{1, -1004}));
  frame.windowCenter = 40;
  frame.windowWidth = 350;
  EXPECT_EQ(embedded_window(frame), (TargetWindow{350, 40}));
  // The width of 350 is still set, but a NaN centre rules out the pair. The infinite intercept
  // then spoils the derived range too, which leaves the fixed 400 / 40.
  frame.windowCenter = std::nan("");
  frame.rescaleIntercept = INFINITY;
  EXPECT_EQ(embedded_window(frame), (TargetWindow{400, 40}));
  // For RGB samples the full 8-bit range is used, whatever the centre and rescale fields say: both
  // are still unusable at this point.
  frame.kind = core::pixels::SampleKind::Rgb8;
  EXPECT_EQ(embedded_window(frame), (TargetWindow{255, 127.5}));
}

// A capture on a 512 × 512 frame of 0.5 mm pixels, axial: one canvas unit is 256 mm.
CaptureGeometry half_millimetre_capture() {
  // The origin is the outer corner of the first pixel, half a pixel (0.25 mm) before its centre at
  // 0, and the ends lie 512 × 0.5 = 256 mm further on.
  CaptureGeometry g;
  g.target = {"1", "1.1", "1.1.1", 1};
  g.origin = {-0.5 * 0.5, -0.5 * 0.5, 0};
  g.xEnd = {256 - 0.25, -0.25, 0};
  g.yEnd = {-0.25, 256 - 0.25, 0};
  g.normal = {0, 0, -1};
  g.up = {0, -1, 0};
  g.bounds = {0.5 / 1024, 1023.5 / 1024, 0.5 / 1024, 1023.5 / 1024};
  return g;
}

TEST(MarkGeometry, SnappingAndTheOutsideRefusal) {
  CaptureGeometry g = half_millimetre_capture();
  g.bounds = {1 / 1024.0, 1023 / 1024.0, 0.25, 0.75};
  // Points slightly outside the bounds are moved onto them, and those further out are left alone,
  // to be refused later. The third point is 0.03 below the lower bound and snaps to 0.75; the
  // second is 0.05 above the upper one and stays at 0.2. The NaN point stands for a coordinate
  // that no comparison can place.
  const CanvasPoint in[] = {{0, 0.5}, {0.5, 0.2}, {0.5, 0.78}, {NAN, 0.5}};
  const auto snapped = map_capture_points(in, g);
  EXPECT_EQ(snapped[0], (CanvasPoint{1 / 1024.0, 0.5}));
  EXPECT_EQ(snapped[1], (CanvasPoint{0.5, 0.2}));
  EXPECT_EQ(snapped[2], (CanvasPoint{0.5, 0.75}));
  EXPECT_TRUE(check_mark_inside_capture(g, snapped[0]));
  for (const CanvasPoint& p : {snapped[1], snapped[3]}) {
    auto refused = check_mark_inside_capture(g, p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The mark is outside the captured image. Inspect it again and choose a point on "
              "the image.");
  }
  // A zoomed capture whose frame reaches past the canvas takes all of it.
  g.bounds = {-0.5, 1.5, -0.5, 1.5};
  EXPECT_TRUE(check_mark_inside_capture(g, {0, 1}));
}

TEST(MarkGeometry, MarksAndMeasurements) {
  const CaptureGeometry g = half_millimetre_capture();
  // A point mark has one canvas point but is stored as two equal annotation points, so code that
  // reads the points must not take the second for a separate place.
  auto point = mark_to_annotation(g, {MarkKind::point, "nodule", {{0.5, 0.5}}}, "ai-x-0-m0");
  ASSERT_TRUE(point);
  EXPECT_EQ(point->tool, AnnotationTool::NumberedPoint);
  EXPECT_EQ(point->label, "AI: nodule");
  EXPECT_EQ(point->color, "#ffcc80");
  ASSERT_EQ(point->points.size(), 2u);
  EXPECT_EQ(point->points[0], point->points[1]);
  EXPECT_EQ(point->normal, g.normal);

  const char* kPoints = "An arrow requires a tip and tail; other marks require one point.";
  EXPECT_EQ(mark_to_annotation(g, {MarkKind::arrow, "", {{0.5, 0.5}}}, "a").error(), kPoints);
  EXPECT_EQ(mark_to_annotation(g, {MarkKind::point, "", {{0.5, 0.5}, {0.6, 0.6}}}, "a").error(),
            kPoints);

  struct Case {
    AnnotationTool tool;
    std::vector<CanvasPoint> points;
    std::string label;
    double value;
    std::string failure;
  };
  // One canvas unit is 256 mm, so the length is 0.5 × 256 = 128. The ellipse's box is 102.4 by
  // 51.2 mm, and π × 51.2 × 25.6 is about 4117.748; the expected 4117.75 shows that the value is
  // rounded. The refused ellipse has corners that differ in x but share their y, so its box has no
  // height.
  const std::vector<Case> cases = {
      {AnnotationTool::EllipticalROI, {{0.2, 0.2}, {0.6, 0.4}}, "AI: mass", 4117.75, ""},
      {AnnotationTool::Length, {{0.25, 0.5}, {0.75, 0.5}}, "AI: mass", 128, ""},
      {AnnotationTool::EllipticalROI,
       {{0.2, 0.3}, {0.4, 0.3}},
       "",
       0,
       "Ellipse corners must span an area."},
      {AnnotationTool::Length,
       {{0.3, 0.3}, {0.3, 0.3}},
       "",
       0,
       "Length endpoints must be distinct."},
      {AnnotationTool::Length,
       {{0.3, 0.3}},
       "",
       0,
       "A length measurement requires exactly 2 points."},
      {AnnotationTool::EllipticalROI,
       {},
       "",
       0,
       "A ellipse measurement requires exactly 2 points."},
  };
  for (const Case& c : cases) {
    auto m = validate_review_mark(g, c.tool, c.points, "mass", "ai-x-0-m1");
    if (!c.failure.empty()) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error(), c.failure);
      continue;
    }
    ASSERT_TRUE(m) << m.error();
    EXPECT_DOUBLE_EQ(m->value, c.value);
    EXPECT_EQ(m->annotation.label, c.label);
    // The two corners of an ellipse become four stored points, while a length keeps its two ends.
    EXPECT_EQ(m->annotation.points.size(), c.tool == AnnotationTool::Length ? 2u : 4u);
  }
  // An empty label stays empty and does not become a bare "AI: " prefix.
  EXPECT_EQ(validate_review_mark(g, AnnotationTool::Length,
                                 std::vector<CanvasPoint>{{0.25, 0.5}, {0.75, 0.5}}, "", "x")
                ->annotation.label,
            "");
}

TEST(CaptureOverlays, DiscGridAndLabels) {
  core::render::RgbaImage canvas{std::vector<std::uint8_t>(1024 * 1024 * 4, 0), 1024, 1024};
  // With both ends on one spot the line has no length, so the discs at its ends coincide and their
  // pixels can be counted.
  const CanvasPoint same[] = {{0.5, 0.5}, {0.5, 0.5}};
  paint_caliper_line(canvas, false, same);
  int painted = 0;
  for (std::size_t i = 0; i < canvas.pixels.size(); i += 4) painted += canvas.pixels[i] == 255;
  // The point lies on the corner between four pixels, so the centres are at half steps from it.
  // One quadrant holds 6 + 6 + 5 + 5 + 4 + 2 = 28 of them within the radius, and four quadrants
  // make 112.
  EXPECT_EQ(painted, 112);  // the pixel centres within 6 of the point
  core::render::RgbaImage grid{std::vector<std::uint8_t>(1024 * 1024 * 4, 0), 1024, 1024};
  paint_coordinate_grid(grid);
  const auto at = [&](int x, int y) { return &grid.pixels[(std::size_t(y) * 1024 + x) * 4]; };
  // A tenth of the canvas is 102.4 pixels, which falls in column 102. The pixel checked further
  // down, at 500 and 501, lies between the tenths at 409.6 and 512 in both directions.
  EXPECT_EQ(at(102, 500)[1], 70);  // a grid line
  EXPECT_EQ(at(102, 500)[2], 89);
  EXPECT_EQ(at(500, 501)[1], 0);  // between the lines
}

class RenderCapturesTest : public ReviewTest {
 protected:
  void import(const std::vector<std::string>& names) {
    std::vector<std::filesystem::path> paths;
    for (const auto& name : names)
      paths.push_back(std::string(LUMIVANE_PYDICOM_DATA) + "/test_files/" + name);
    import_paths(paths);
  }
  // An ASSERT here returns from this helper only: a failed import is recorded, but the calling
  // test carries on and its series lookup then fails as well.
  void import_paths(const std::vector<std::filesystem::path>& paths) {
    const std::atomic<bool> stop = false;
    auto files = core::library::collect_import_paths(paths, stop);
    ASSERT_TRUE(files);
    auto done =
        core::library::import_selection(*library_, std::move(*files), std::nullopt, stop, {});
    ASSERT_TRUE(done);
  }
  // Returns the first series with this number in any study. When there is none, the test is marked
  // as failed and goes on with an empty series, since a function that returns a value cannot use
  // ASSERT.
  lumivane::dicom::SeriesSummary series_numbered(double number) {
    for (const auto& study : core::library::snapshot_studies(*library_)) {
      for (const auto& series : study.series) {
        if (series.number == number) return series;
      }
    }
    ADD_FAILURE() << number;
    return {};
  }
  lumivane::dicom::SeriesSummary series_of(const std::string& modality) {
    for (const auto& study : core::library::snapshot_studies(*library_)) {
      for (const auto& series : study.series) {
        if (series.modality == modality) return series;
      }
    }
    ADD_FAILURE() << modality;
    return {};
  }
  std::shared_ptr<core::pixels::FrameCache> cache_ = std::make_shared<core::pixels::FrameCache>();
};

// pngcheck's verbose listing of the picture.
std::string pngcheck(const std::filesystem::path& dir, const std::string& base64) {
  const auto bytes = text::decode_base64(base64);
  EXPECT_TRUE(bytes);
  const auto file = dir / "capture.png";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before pngcheck opens it. Each call overwrites the picture of the one before.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
  const std::string command = std::string(LUMIVANE_PNGCHECK) + " -v " + file.string();
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // The output is read to its end before the pipe is closed. pclose then gives the exit status,
  // and a pipe that never opened counts as -1, so both a rejected picture and a command that could
  // not start fail here.
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << out;
  return out;
}

TEST_F(RenderCapturesTest, EveryCaptureIsAPlainRgbaPngOfTheCanvas) {
  import({"CT_small.dcm", "MR_small.dcm"});
  const std::atomic<bool> stop = false;
  const CaptureSource source{*library_, *cache_};
  const auto ct = series_of("CT");
  auto lung =
      render_captures(source, ct, 0, "Series 1", ReviewWindows::lung_soft, std::nullopt, stop);
  ASSERT_TRUE(lung) << lung.error().message;
  ASSERT_EQ(lung->size(), 2u);
  EXPECT_NE((*lung)[0].captureId, (*lung)[1].captureId);
  EXPECT_EQ((*lung)[0].window.name, "Lung");
  EXPECT_EQ((*lung)[1].window.name, "Soft tissue");
  EXPECT_TRUE((*lung)[0].hasSpacing);
  EXPECT_TRUE((*lung)[0].orientation);
  EXPECT_EQ((*lung)[0].display.zoom, 1);

  std::vector<ReviewCapture> all = *lung;
  for (const auto& modality : {"MR"}) {
    auto mr = render_captures(source, series_of(modality), 0, "Series 1", ReviewWindows::lung_soft,
                              std::nullopt, stop);
    ASSERT_TRUE(mr) << mr.error().message;
    ASSERT_EQ(mr->size(), 1u);
    EXPECT_EQ((*mr)[0].window.name, "Embedded window");
    all.insert(all.end(), mr->begin(), mr->end());
  }
  for (const ReviewCapture& capture : all) {
    const std::string listing = pngcheck(temp_.path(), capture.image);
    EXPECT_NE(listing.find("1024 x 1024 image, 32-bit RGB+alpha, non-interlaced"),
              std::string::npos)
        << listing;
    std::vector<std::string> chunks;
    // Each chunk is listed as "chunk " and its four-letter type, so the type starts 6 characters
    // after the match. The data may be split over several IDAT chunks, but nothing else may stand
    // between IHDR and IEND.
    for (std::size_t at = listing.find("chunk "); at != std::string::npos;
         at = listing.find("chunk ", at + 1)) {
      chunks.push_back(listing.substr(at + 6, 4));
    }
    ASSERT_GE(chunks.size(), 3u) << listing;
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT") << listing;
  }

  // A stop flag that is already set yields a failure of kind stopped, which callers can tell apart
  // from a real error.
  std::atomic<bool> stopped = true;
  auto none = render_captures(source, ct, 0, "", ReviewWindows::current, std::nullopt, stopped);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, FailureKind::stopped);
  // Slices count from 0, so slice 1 is one past the end of this single-frame series.
  auto beyond = render_captures(source, ct, 1, "", ReviewWindows::current, std::nullopt, stop);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message,
            "A source frame is missing. Reimport this study before resuming.");
}

// The review's own study: series 2 holds an axial frame without a position, then a
// multi-frame image of three placed axial frames; every frame is dark but for the pixel
// in row 2, column 5.
const std::filesystem::path kReviewStudy = std::string(LUMIVANE_REVIEW_FIXTURES) + "/study";
const TargetWindow kFixtureWindow{100, 50};  // 0 is black, 100 white

TEST_F(RenderCapturesTest, OrientationLettersComeFromTheImageThatHoldsTheFrame) {
  import_paths({kReviewStudy});
  const std::atomic<bool> stop = false;
  const CaptureSource source{*library_, *cache_};
  const auto series = series_numbered(2);
  ASSERT_EQ(series.frameCount, 4u);
  ASSERT_TRUE(series.instances.front().sopUID.ends_with(".3.2.1"));  // the unplaced image
  std::vector<std::uint32_t> placed_frames;
  for (std::uint64_t slice = 0; slice < 4; ++slice) {
    auto captures = render_captures(source, series, slice, "Series 2", ReviewWindows::current,
                                    kFixtureWindow, stop);
    ASSERT_TRUE(captures) << captures.error().message;
    ASSERT_EQ(captures->size(), 1u);
    const ReviewCapture& capture = captures->front();
    // The image is recognised by the capture's own target. It must have no letters even though the
    // other image of its series has them, and the placed frames must not lose theirs because the
    // series begins with an unplaced image.
    if (capture.target.instanceUID.ends_with(".3.2.1")) {
      EXPECT_FALSE(capture.orientation) << slice;
      continue;
    }
    EXPECT_EQ(capture.orientation, (CaptureOrientation{"R", "L", "A", "P"})) << slice;
    placed_frames.push_back(capture.target.frame);
  }
  // Frame numbers start at 1 within their own image, unlike the slice index, which runs from 0
  // across the whole series.
  EXPECT_EQ(placed_frames, (std::vector<std::uint32_t>{1, 2, 3}));
}

// The zoomed view puts the asked-for patient point on the canvas centre: 8 × 8 frame
// pixels of 0.5 mm at zoom 4 are 512 canvas pixels each.
TEST_F(RenderCapturesTest, AZoomedCaptureIsCentredOnItsPoint) {
  import_paths({kReviewStudy});
  const std::atomic<bool> stop = false;
  const CaptureSource source{*library_, *cache_};
  const auto series = series_numbered(3);  // one axial frame at z 5
  struct Case {
    Vec3 center;
    int at_center;  // the canvas pixel at the centre, in red
    CaptureBounds bounds;
  };
  // The canvas is two frame pixels wide, so one frame pixel is 0.5 of it. With column 5 at the
  // centre, column 0 lies at 0.5 - 2.5 = -2 and column 7 at 0.5 + 1 = 1.5; with row 2 there, the
  // rows run from -0.5 to 3. Moving the centre by half a pixel shifts the x bounds by -0.25 and
  // leaves y alone.
  const std::vector<Case> cases = {
      // On the bright pixel's centre: it fills the middle of the canvas.
      {{2.5, 1.0, 5}, 255, {-2, 1.5, -0.5, 3}},
      // A quarter of a millimetre to the right: half way to the dark neighbour.
      {{2.75, 1.0, 5}, 128, {-2.25, 1.25, -0.5, 3}},
  };
  for (const Case& c : cases) {
    auto zoomed = render_single_capture(source, series, 0, kFixtureWindow, c.center, 4, stop);
    ASSERT_TRUE(zoomed) << zoomed.error().message;
    ASSERT_EQ(zoomed->canvas.width, 1024u);
    ASSERT_EQ(zoomed->canvas.height, 1024u);
    const auto red = [&](int x, int y) {
      return int(zoomed->canvas.pixels[(std::size_t(y) * 1024 + x) * 4]);
    };
    // The tolerance is needed because the centre of canvas pixel 512 lies half a canvas pixel past
    // the canvas centre, so a little of the dark neighbours may be blended in.
    EXPECT_NEAR(red(512, 512), c.at_center, 2) << c.center[0];
    EXPECT_LE(red(512, 0), 1);  // half a frame pixel above: between dark and the edge
    EXPECT_EQ(zoomed->canvas.pixels[(512 * 1024 + 512) * 4 + 3], 255);
    for (int k = 0; k < 3; ++k) {
      // The patient point at the canvas centre is the origin plus half of each edge, so this
      // checks the geometry separately from the pixels: the two must agree for a mark to land
      // where it is seen.
      const double middle = zoomed->origin[k] + 0.5 * (zoomed->xEnd[k] - zoomed->origin[k]) +
                            0.5 * (zoomed->yEnd[k] - zoomed->origin[k]);
      EXPECT_NEAR(middle, c.center[k], 1e-9) << k;
    }
    // The canvas spans two frame pixels, 1 mm.
    EXPECT_NEAR(zoomed->xEnd[0] - zoomed->origin[0], 1.0, 1e-9);
    EXPECT_NEAR(zoomed->yEnd[1] - zoomed->origin[1], 1.0, 1e-9);
    EXPECT_NEAR(zoomed->bounds.xMin, c.bounds.xMin, 1e-9);
    EXPECT_NEAR(zoomed->bounds.xMax, c.bounds.xMax, 1e-9);
    EXPECT_NEAR(zoomed->bounds.yMin, c.bounds.yMin, 1e-9);
    EXPECT_NEAR(zoomed->bounds.yMax, c.bounds.yMax, 1e-9);
    EXPECT_EQ(zoomed->orientation, (CaptureOrientation{"R", "L", "A", "P"}));
    EXPECT_EQ(zoomed->width, 100);
    EXPECT_EQ(zoomed->center, 50);
  }
}

}  // namespace
}  // namespace lumivane::core::scan_review
