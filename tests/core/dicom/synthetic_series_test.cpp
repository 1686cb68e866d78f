// The series that the fixture script writes with DCMTK's dump2dcm, read by the intake and
// grouped: a dynamic series by trigger time, one by temporal position, three gated CT
// reconstructions and an unevenly spaced CT stack, all in one study.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/dicom/group.h"
#include "core/dicom/parse.h"
#include "test_files.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::SeriesSummary;
using lumivane::dicom::TemporalBasis;

namespace {

std::vector<ParsedFile> read_study() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(test::kFixtures + "/study")) {
    paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<ParsedFile> files;
  for (const std::string& path : paths) {
    auto parsed = parse_dicom_file(test::read_bytes(path), path);
    EXPECT_TRUE(parsed) << path << ": " << parsed.error();
    if (parsed) files.push_back(std::move(*parsed));
  }
  return files;
}

TEST(SyntheticSeries, GroupedIntoPhasesAndVolumes) {
  const std::vector<ParsedFile> files = read_study();
  ASSERT_EQ(files.size(), 41u);
  const auto studies = group_series(files, {});
  ASSERT_EQ(studies.size(), 1u);
  EXPECT_EQ(studies[0].description, "Synthetic study");  // the first image's
  EXPECT_EQ(studies[0].modalities, (std::vector<std::string>{"MR", "CT"}));
  const std::vector<SeriesSummary>& series = studies[0].series;
  ASSERT_EQ(series.size(), 4u);

  const SeriesSummary& dynamic = series[0];
  EXPECT_EQ(dynamic.description, "Dynamic");
  ASSERT_TRUE(dynamic.temporal);
  EXPECT_EQ(dynamic.temporal->basis, TemporalBasis::trigger_time);
  EXPECT_EQ(dynamic.temporal->labels, (std::vector<std::string>{"0 ms", "300 ms", "600 ms"}));
  EXPECT_EQ(dynamic.temporal->slices, 4u);
  EXPECT_EQ(dynamic.frameCount, 12u);
  EXPECT_EQ(dynamic.id, dynamic.instances[0].stackKey);
  EXPECT_EQ(dynamic.volumeReason, std::nullopt);
  // Phase 1 is the trigger time 0 of every location, upwards.
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(dynamic.instances[k].position[2], 5.0 * double(k));
    EXPECT_LE(dynamic.instances[k].instanceNumber, 4);
  }

  const SeriesSummary& temporal = series[1];
  EXPECT_EQ(temporal.description, "Perfusion");
  ASSERT_TRUE(temporal.temporal);
  EXPECT_EQ(temporal.temporal->basis, TemporalBasis::temporal_position);
  EXPECT_EQ(temporal.temporal->labels, (std::vector<std::string>{"+0 s", "+10 s", "+20 s"}));
  EXPECT_TRUE(temporal.id.ends_with("|"));  // three stack keys, one group

  const SeriesSummary& gated = series[2];
  EXPECT_EQ(gated.description, "Cardiac · 3 phases");
  EXPECT_EQ(gated.number, 3);
  ASSERT_TRUE(gated.temporal);
  EXPECT_EQ(gated.temporal->basis, TemporalBasis::gated_series);
  EXPECT_EQ(gated.temporal->labels, (std::vector<std::string>{"30%", "40%", "70%"}));
  EXPECT_EQ(gated.id, gated.instances[0].stackKey + "#phases");
  EXPECT_EQ(gated.instances[0].intensityUnit, "HU");

  const SeriesSummary& uneven = series[3];
  EXPECT_EQ(uneven.description, "Uneven");
  EXPECT_EQ(uneven.volumeReason, "Uneven spacing or tilted slices cannot form a regular volume.");
  EXPECT_FALSE(uneven.temporal);
}

}  // namespace
}  // namespace lumivane::core::dicom
