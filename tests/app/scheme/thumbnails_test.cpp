/*
 * Checks which image and frame stand for a series, and how an image's pixel spacing becomes an
 * aspect ratio.
 */
#include "app/scheme/thumbnails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lumivane::app {
namespace {

TEST(Thumbnails, TakesTheMiddleFrameAndThePixelAspectForThumbnails) {
  dicom::SeriesSummary series;
  EXPECT_FALSE(choose_thumbnail_frame(series));  // no images
  series.instances.resize(1);
  series.instances[0].frames = 1;
  series.frameCount = 1;
  EXPECT_EQ(choose_thumbnail_frame(series)->frame, 1u);
  series.instances[0].frames = 10;
  series.frameCount = 10;
  // Frames count from 1, and an even count takes the later of the two middle ones: 10 / 2 + 1 = 6.
  EXPECT_EQ(choose_thumbnail_frame(series)->frame, 6u);

  // 3 phases of 4 slices, one frame each: slice 2 of the first phase.
  series.instances.assign(12, {});
  for (auto& i : series.instances) i.frames = 1;
  series.frameCount = 12;
  series.temporal = dicom::TemporalGrouping{4, 3, dicom::TemporalBasis::trigger_time, {}};
  // Instances count from 0 and only one phase counts: 4 / 2 = 2, where the middle of all 12 would
  // be 6.
  EXPECT_EQ(choose_thumbnail_frame(series)->instance, 2u);

  dicom::Instance image;
  const double nan = std::nan("");
  for (const std::vector<double>& spacing : std::vector<std::vector<double>>{
           {}, {0.5}, {0.5, 0}, {-1, 1}, {INFINITY, 1}, {nan, 1}, {1, 2, 3}}) {
    image.spacing = spacing;
    EXPECT_EQ(thumbnail_pixel_aspect(image), 1.0);
  }
  // The first value over the second: 0.5 / 0.25 = 2.
  image.spacing = {0.5, 0.25};
  EXPECT_EQ(thumbnail_pixel_aspect(image), 2.0);
}

}  // namespace
}  // namespace lumivane::app
