/*
 * Pins down how text settings become a segmentation configuration, and which structures and series
 * may be segmented. Most tests are tables of inputs with the expected result, where an absent
 * optional stands for no configuration or no refusal. Refusals are compared as whole sentences, so
 * a change of wording in the code under test must be made here too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/segmentation/settings.h"
#include "core/segmentation/structures.h"

namespace lumivane::core::segmentation {
namespace {

using Settings = ::lumivane::settings::SettingsValues;

// Spaces, tabs and no-break spaces are trimmed and slashes at the end dropped, so " // " comes
// down to nothing and counts as no address. Without an address there is no configuration at all.
TEST(SegmentationSettings, AddressIsTrimmedOrAbsent) {
  const struct {
    std::optional<std::string> url;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\u00a0 ", std::nullopt},
      {" // ", std::nullopt},
      {" https://seg.example/api// ", "https://seg.example/api"},
  };
  for (const auto& c : cases) {
    Settings settings{{"OTHER", "x"}};
    if (c.url) settings["SEGMENTATION_URL"] = *c.url;
    const auto config = read_segmentation_config(settings);
    EXPECT_EQ(config ? std::optional(config->base_url) : std::nullopt, c.expected)
        << c.url.value_or("(absent)");
  }
  EXPECT_EQ(read_segmentation_config({}), std::nullopt);
}

TEST(SegmentationSettings, SpacingsAndTasks) {
  // Spacings from 0.5 to 6 are taken, ends included. Anything else becomes the default 3 and is
  // not clamped: 6.01 gives 3, not 6. The whole text must be a number, so "2.5mm" falls back while
  // "+2" and "1e0" are read.
  const struct {
    std::string spacing;
    double expected;
  } spacings[] = {{"0.5", 0.5}, {"6", 6}, {"6.01", 3},    {"0.49", 3}, {"abc", 3},   {"nan", 3},
                  {"inf", 3},   {"", 3},  {" 2.5 ", 2.5}, {"+2", 2},   {"2.5mm", 3}, {"1e0", 1}};
  for (const auto& c : spacings) {
    const auto config = read_segmentation_config(
        {{"SEGMENTATION_URL", "http://x"}, {"SEGMENTATION_SPACING_MM", c.spacing}});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->spacing_mm, c.expected) << c.spacing;
    EXPECT_EQ(config->tasks.front().spacing_mm, c.expected) << c.spacing;
  }
  // "total" comes first even when the setting names only the other task. Names are matched by
  // exact case, and a repeated one is kept once.
  const struct {
    std::optional<std::string> tasks;
    std::vector<std::string> expected;
  } tasks[] = {
      {std::nullopt, {"total"}},
      {"total", {"total"}},
      {"total, vertebrae_mr", {"total", "vertebrae_mr"}},
      {"  vertebrae_mr ", {"total", "vertebrae_mr"}},
      {"VERTEBRAE_MR", {"total"}},
      {"vertebrae_mr,vertebrae_mr", {"total", "vertebrae_mr"}},
  };
  for (const auto& c : tasks) {
    Settings settings{{"SEGMENTATION_URL", "http://x"}, {"SEGMENTATION_MR_SPACING_MM", "2"}};
    if (c.tasks) settings["SEGMENTATION_TASKS"] = *c.tasks;
    const auto config = read_segmentation_config(settings);
    std::vector<std::string> names;
    for (const auto& t : config->tasks) names.push_back(t.name);
    EXPECT_EQ(names, c.expected) << c.tasks.value_or("(absent)");
    // The second task has a spacing setting of its own, apart from the general one.
    if (names.size() == 2) {
      EXPECT_EQ(config->tasks[1].spacing_mm, 2);
    }
  }
  const auto defaults = read_segmentation_config({{"SEGMENTATION_URL", "http://x"},
                                                  {"SEGMENTATION_TASKS", "vertebrae_mr"},
                                                  {"SEGMENTATION_TOKEN", "  secret \n"}});
  // With no MR spacing set, this task falls back to 1.5 rather than to the general 3.
  EXPECT_EQ(defaults->tasks[1].spacing_mm, 1.5);
  EXPECT_EQ(defaults->token, "secret");
}

// The order of the table matters: eight organs and vessels, then the spine from C1 at 8 to the
// sacrum at 32. Seven neck vertebrae put T1 at 15, and MR gets the 33 - 8 = 25 spine entries.
TEST(SegmentationStructures, TableAndNames) {
  const auto table = structure_table();
  ASSERT_EQ(table.size(), 33u);
  EXPECT_EQ(table[0].name, "liver");
  EXPECT_EQ(table[8].name, "vertebrae_C1");
  EXPECT_EQ(table[15].display_name, "T1 vertebra");
  EXPECT_EQ(table[32].name, "sacrum");
  EXPECT_EQ(structure_names_for_modality("CT").size(), 33u);
  const auto mr = structure_names_for_modality("MR");
  ASSERT_EQ(mr.size(), 25u);
  EXPECT_EQ(mr.front(), "vertebrae_C1");
  EXPECT_TRUE(structure_names_for_modality("MRI").empty());
  EXPECT_EQ(structure_display_name("vertebrae_T12"), "T12 vertebra");
  // A name outside the table is shown as it is.
  EXPECT_EQ(structure_display_name("kidneys"), "kidneys");
}

// Refusals list the names in the order asked, repeats included. Known structures appear under
// their display names, unknown ones as they were sent. An empty request is accepted.
TEST(SegmentationStructures, RequestsAreCheckedAgainstTheModality) {
  const struct {
    std::vector<std::string> requested;
    std::string modality;
    std::optional<std::string> refusal;
  } cases[] = {
      {{"liver", "vertebrae_L1"}, "MR", "On MRI only the spine can be segmented, not Liver."},
      {{"liver", "spleen", "liver"},
       "MR",
       "On MRI only the spine can be segmented, not Liver, Spleen, Liver."},
      {{"liver", "sacrum", "aorta"}, "CT", std::nullopt},
      {{"lung"}, "CT", "These structures cannot be segmented: lung."},
      {{}, "MR", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = resolve_structures(c.requested, c.modality);
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error().message), c.refusal);
  }
}

// Each step leaves the next obstacle in place, so the message shows which check comes first:
// modality, then 4D, then the volume's own reason. Lower-case "ct" is refused because the match is
// exact.
TEST(SegmentationStructures, EligibilityInOrder) {
  ::lumivane::dicom::SeriesSummary series;
  const auto refusal = [&]() -> std::string {
    const auto r = check_segmentation_eligibility(series);
    return r ? "" : r.error().message;
  };
  series.modality = "ct";
  series.temporal.emplace();
  EXPECT_EQ(refusal(), "Anatomy segmentation works on CT and spine MRI series only.");
  series.modality = "CT";
  series.volumeReason = "The images differ in size.";
  EXPECT_EQ(refusal(), "Anatomy segmentation does not support 4D series.");
  series.temporal.reset();
  EXPECT_EQ(refusal(), "This series cannot be segmented: The images differ in size.");
  series.volumeReason.reset();
  series.modality = "MR";
  // The series holds no images at all, so this check does not look at them.
  EXPECT_EQ(refusal(), "");
}

}  // namespace
}  // namespace lumivane::core::segmentation
