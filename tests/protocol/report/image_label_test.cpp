/*
 * Checks how a reference to an image is found in the study library and turned into words such as
 * "series 3, image 1". The lookup goes from study to series to instance and counts frames across
 * the series; the label is built from that position. Small local records stand in for the library
 * in most tests, and one test runs the same lookup on the real dicom and workspace types.
 */
#include "protocol/report/image_label.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocol/dicom/library_listing.h"
#include "protocol/workspace/view.h"

namespace lumivane::report {
namespace {

// Stand-ins with the members of the library's study records.
struct Inst {
  std::string sopUID, seriesUID;
  std::uint32_t frames = 1;
};
struct Series {
  double number = 0;
  std::vector<Inst> instances;
};
struct Study {
  std::string id;
  std::vector<Series> series;
};
struct Ref {
  std::string studyUID, seriesUID, instanceUID;
  std::uint32_t frame = 1;
};

// The empty study comes first, so a hit must report index 1 and not merely the front of the list.
// The second series has number 0 and instances of 2, 2 and 3 frames, which makes frame positions
// differ from instance positions.
std::vector<Study> library(double first_number) {
  return {Study{"st2", {}},
          Study{"st1",
                {Series{first_number, {{"i1", "se1", 1}}},
                 Series{0, {{"a", "se2", 2}, {"b", "se2", 2}, {"c", "se2", 3}}}}}};
}

std::optional<std::string> label(const std::vector<Study>& studies, std::optional<Ref> ref) {
  return format_image_label(std::span<const Study>(studies), ref);
}

TEST(FindLibraryImage, FramePositionInSeries) {
  const auto studies = library(3);
  const auto found = find_library_image(std::span<const Study>(studies), Ref{"st1", "se2", "c", 2});
  ASSERT_TRUE(found.has_value());
  // Results are compared by address: the lookup points into the caller's records, so those must
  // outlive it.
  EXPECT_EQ(found->study, &studies[1]);
  EXPECT_EQ(found->series, &studies[1].series[1]);
  EXPECT_EQ(found->instance, &studies[1].series[1].instances[2]);
  EXPECT_EQ(found->series_index, 1u);
  // Instances a and b put 2 + 2 frames before c, and frame 2 of c adds 1 more, giving the
  // zero-based position 5.
  EXPECT_EQ(found->frame_index, 5u);

  const Ref misses[] = {
      {"st9", "se2", "c", 1},  // no such study
      {"st1", "se1", "c", 1},  // the instance is not in that series
      {"st1", "se2", "z", 1},  // no such instance
      {"st1", "se2", "c", 0},  // frames count from 1
      {"st1", "se2", "c", 4},  // above the frame count
  };
  for (const Ref& r : misses) {
    EXPECT_FALSE(find_library_image(std::span<const Study>(studies), r).has_value())
        << r.studyUID << " " << r.instanceUID << " " << r.frame;
  }
}

TEST(FindLibraryImage, TakesTheLibrarysOwnRecords) {
  dicom::Instance a, b;
  a.sopUID = "a", a.seriesUID = "se", a.frames = 2;
  b.sopUID = "b", b.seriesUID = "se", b.frames = 1;
  dicom::SeriesSummary series;
  series.number = 4;
  series.instances = {a, b};
  dicom::StudySummary study;
  study.id = "st";
  study.series = {series};
  const std::vector<dicom::StudySummary> studies{study};
  const auto found = find_library_image(std::span<const dicom::StudySummary>(studies),
                                        workspace::ImageReference{"st", "se", "b", 1});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->instance, &studies[0].series[0].instances[1]);
  // The two frames of a come first, so the only frame of b is at position 2.
  EXPECT_EQ(found->frame_index, 2u);
}

// A finite number above zero is printed as it is, with its fraction and without an exponent. Zero,
// negative, NaN or infinite numbers fall back to the one-based position of the series in its
// study.
TEST(FormatImageLabel, SeriesByNumberOrPosition) {
  EXPECT_EQ(label(library(3), Ref{"st1", "se1", "i1", 1}), "series 3, image 1");
  EXPECT_EQ(label(library(2.5), Ref{"st1", "se1", "i1", 1}), "series 2.5, image 1");
  EXPECT_EQ(label(library(1e20), Ref{"st1", "se1", "i1", 1}),
            "series 100000000000000000000, image 1");
  EXPECT_EQ(label(library(-4), Ref{"st1", "se1", "i1", 1}), "series 1, image 1");
  EXPECT_EQ(label(library(std::nan("")), Ref{"st1", "se1", "i1", 1}), "series 1, image 1");
  EXPECT_EQ(label(library(std::numeric_limits<double>::infinity()), Ref{"st1", "se1", "i1", 1}),
            "series 1, image 1");
  // Number 0: the second series of its study; frame 2 of the third instance is image 6.
  EXPECT_EQ(label(library(3), Ref{"st1", "se2", "c", 2}), "series 2, image 6");
  EXPECT_EQ(label(library(3), std::nullopt), std::nullopt);
  // Instance c has 3 frames, so frame 9 is not found and there is no label at all, the same result
  // as for an absent reference.
  EXPECT_EQ(label(library(3), Ref{"st1", "se2", "c", 9}), std::nullopt);
}

}  // namespace
}  // namespace lumivane::report
