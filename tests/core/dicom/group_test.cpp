/*
 * Builds small synthetic MR and CT slices in memory and checks how they are grouped into studies,
 * series and temporal phases. The first tests pin the readers that grouping rests on: times, phase
 * percentages and the value a file has under each temporal basis. The next ones run phase
 * detection alone on pointers to the files, then the whole grouping, where one series may hold
 * several phases or several gated series may merge into one. The last covers study descriptions,
 * series order and the lookup of a frame in the result.
 */
#include "core/dicom/group.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/dicom/decimal_text.h"
#include "protocol/report/image_label.h"
#include "tests/protocol/dicom/sample_instances.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::Instance;
using lumivane::dicom::SeriesSummary;
using lumivane::dicom::StudySummary;
using lumivane::dicom::TemporalBasis;
namespace sample = lumivane::dicom::sample;

namespace {

constexpr const char* kStudy = "1.2.3";

// An axial 4 × 4 MR slice at height z of series `series`, whose stack key ends in
// `temporal` (its temporal position identifier).
ParsedFile slice(const std::string& series, double z, double number,
                 const std::string& temporal = "") {
  ParsedFile f;
  Instance& i = f.instance;
  // This assignment replaces the whole instance, so the fields below must be set after it. The
  // joined text keeps slices apart that share a height, as long as their number or temporal part
  // differs.
  i = sample::axial(
      z, number,
      series + "." + format_shortest(z) + "." + format_shortest(number) + "." + temporal);
  i.studyUID = kStudy;
  i.seriesUID = series;
  i.modality = "MR";
  i.rows = i.columns = 4;
  i.frames = 1;
  i.frameOfReference = "1.2.3.9";
  // The key is built from kStudy and the series as they are now. A test that later changes
  // studyUID or another field leaves the key as it was.
  i.stackKey = std::string(kStudy) + "/" + series + "/4|4|1.000|0.000|0.000|0.000|1.000|0.000|" +
               "1.0000|1.0000||" + temporal;
  return f;
}

// The two middle fields of the tag row stay empty, since these tests give only the tag and its
// value.
void add_tag(ParsedFile& f, std::string tag, std::string value) {
  f.tags.push_back({std::move(tag), "", "", std::move(value)});
}

// `locations` × `phases` slices of one series, phase by phase; `fill` sets what tells
// the phases apart.
using Fill = std::function<void(ParsedFile&, int location, int phase)>;
std::vector<ParsedFile> dynamic(int locations, int phases, const Fill& fill) {
  std::vector<ParsedFile> out;
  for (int p = 0; p < phases; ++p) {
    for (int l = 0; l < locations; ++l) {
      // Heights repeat in each phase while instance numbers run on: with 20 locations, location 0
      // of phase 1 is at height 0 with number 21. The temporal part stays empty, so all the slices
      // share one stack key.
      out.push_back(slice("1.2.3.1", 2.0 * l, double(p * locations + l + 1)));
      // `fill` runs on the finished slice, so it can add tags and also override fields such as the
      // instance number or the frame count.
      fill(out.back(), l, p);
    }
  }
  return out;
}

// The pointers refer into `files`, which must outlive them and must not grow or shrink meanwhile.
std::vector<const ParsedFile*> pointers(const std::vector<ParsedFile>& files) {
  std::vector<const ParsedFile*> out;
  for (const ParsedFile& f : files) out.push_back(&f);
  return out;
}

// Digits count in pairs of hours, minutes and seconds, with or without colons: 12:30:45.5 is 43200
// + 1800 + 45.5 = 45045.5. Half a pair, or a point with no digits after it, makes the whole text
// no time.
TEST(SeriesGrouping, DicomTimeTable) {
  struct Case {
    const char* text;
    double seconds;  // NaN: not a time
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"12", 43200},
      {"1230", 45000},
      {"123045", 45045},
      {"12:30:45.5", 45045.5},
      {"123045.25", 45045.25},
      {"99", 356400},  // no range checks
      {"", nan},
      {"1", nan},
      {"123", nan},
      {"12304", nan},
      {"1230a5", nan},
      {"123045.", nan},
      {"123045,5", nan},
      {"ab", nan},
      {"123045.5x", nan},
  };
  for (const Case& c : cases) {
    const double t = parse_dicom_time_seconds(c.text);
    if (std::isnan(c.seconds)) {
      EXPECT_TRUE(std::isnan(t)) << c.text;
    } else {
      EXPECT_EQ(t, c.seconds) << c.text;
    }
  }
}

TEST(SeriesGrouping, PhasePercentTable) {
  struct Case {
    const char* text;
    std::optional<double> percent;
    // The range is half-open and takes in the percent sign: in "Cardiac 40% B26f" the 4 is at byte
    // 8 and the sign at byte 10, so the end is 11. A space before the sign belongs to it too.
    std::size_t start = 0, end = 0;
  };
  const Case cases[] = {
      {"Cardiac 40% B26f", 40, 8, 11}, {"Cardiac 75 %", 75, 8, 12}, {"v2 12.5%", 12.5, 3, 8},
      {"\u00B7 40%", 40, 3, 6},  // offsets count bytes: the middle dot takes two
      {"1.%", std::nullopt},           {"no phase", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = find_phase_percent(c.text);
    ASSERT_EQ(found.has_value(), c.percent.has_value()) << c.text;
    if (!found) continue;
    EXPECT_EQ(found->percent, *c.percent) << c.text;
    EXPECT_EQ(found->start, c.start) << c.text;
    EXPECT_EQ(found->end, c.end) << c.text;
  }
}

TEST(SeriesGrouping, TemporalBasisValues) {
  ParsedFile f = slice("1.2.3.1", 0, 0);
  add_tag(f, "(0018,1060)", "");
  // 10:15:00 is 36000 + 900 = 36900 seconds.
  add_tag(f, "(0008,0032)", "101500");
  EXPECT_EQ(temporal_basis_value(TemporalBasis::trigger_time, f), 0);  // empty reads as 0
  EXPECT_EQ(temporal_basis_value(TemporalBasis::acquisition_time, f), 36900);
  EXPECT_TRUE(std::isnan(temporal_basis_value(TemporalBasis::temporal_position, f)));  // absent
  EXPECT_TRUE(std::isnan(temporal_basis_value(TemporalBasis::instance_number, f)));    // 0
  f.instance.instanceNumber = 4;
  EXPECT_EQ(temporal_basis_value(TemporalBasis::instance_number, f), 4);
  // A gated series gets its phase from the series description, so a single file has no value under
  // this basis, whatever its tags.
  EXPECT_TRUE(std::isnan(temporal_basis_value(TemporalBasis::gated_series, f)));
}

TEST(SeriesGrouping, PhaseTable) {
  const auto trigger = [](ParsedFile& f, int, int p) {
    add_tag(f, "(0018,1060)", std::to_string(200 * p));
  };
  struct Case {
    const char* name;
    std::vector<ParsedFile> files;
    std::optional<TemporalBasis> basis;
    std::vector<std::string> labels;
  };
  // 99 slices for 20 locations: the last location lacks its fifth phase, and one gap is enough for
  // no phases to be found.
  std::vector<ParsedFile> short_location = dynamic(20, 5, trigger);
  short_location.pop_back();
  const Case cases[] = {
      {"3 instances", dynamic(1, 3, trigger), std::nullopt, {}},
      {"40 locations of one slice", dynamic(40, 1, trigger), std::nullopt, {}},
      {"20 locations × 5 trigger times",
       dynamic(20, 5, trigger),
       TemporalBasis::trigger_time,
       {"0 ms", "200 ms", "400 ms", "600 ms", "800 ms"}},
      {"one location short", short_location, std::nullopt, {}},
      {"temporal positions, acquired a second apart",
       dynamic(4, 3,
               [](ParsedFile& f, int, int p) {
                 // The temporal position decides the basis even though the acquisition times
                 // differ as well.
                 add_tag(f, "(0020,0100)", std::to_string(p + 1));
                 // The times are 100010.3, 100011.3 and 100012.3; they only supply the labels, as
                 // seconds since the first phase.
                 add_tag(f, "(0008,0032)", "1000" + std::to_string(10 + p) + ".3");
               }),
       TemporalBasis::temporal_position,
       {"+0 s", "+1 s", "+2 s"}},
      {"temporal positions without times",
       dynamic(4, 3,
               [](ParsedFile& f, int, int p) { add_tag(f, "(0020,0100)", std::to_string(p + 1)); }),
       TemporalBasis::temporal_position,
       {"T1", "T2", "T3"}},
      {"repeated temporal positions fall to acquisition numbers",
       dynamic(4, 2,
               [](ParsedFile& f, int, int p) {
                 // The same position in both phases cannot tell them apart, so detection has to
                 // move on to another basis.
                 add_tag(f, "(0020,0100)", "1");
                 // The numbers are 7 and 8, yet the labels count phases from 1.
                 add_tag(f, "(0020,0012)", std::to_string(p + 7));
               }),
       TemporalBasis::acquisition_number,
       {"Phase 1", "Phase 2"}},
      {"content times only",
       dynamic(
           4, 2,
           [](ParsedFile& f, int, int p) { add_tag(f, "(0008,0033)", p == 0 ? "0930" : "0931"); }),
       TemporalBasis::content_time,
       {"+0 s", "+60 s"}},
      {"instance numbers",
       dynamic(4, 2, [](ParsedFile&, int, int) {}),
       TemporalBasis::instance_number,
       {"Phase 1", "Phase 2"}},
      {"instance numbers of 0",
       dynamic(4, 2, [](ParsedFile& f, int, int) { f.instance.instanceNumber = 0; }),
       std::nullopt,
       {}},
      {"two frames",
       dynamic(4, 2, [](ParsedFile& f, int, int) { f.instance.frames = 2; }),
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    // The order found points into c.files, which the case table keeps alive for the checks below.
    const auto found = detect_temporal_phases(pointers(c.files));
    ASSERT_EQ(found.has_value(), c.basis.has_value()) << c.name;
    if (!found) continue;
    EXPECT_EQ(found->grouping.basis, *c.basis) << c.name;
    EXPECT_EQ(found->grouping.labels, c.labels) << c.name;
    const std::size_t slices = found->grouping.slices;
    // Besides checking the counts, this stops the test before the loop if slices were 0, which k %
    // slices could not take.
    ASSERT_EQ(slices * found->grouping.phases, c.files.size()) << c.name;
    // Phase after phase, each in ascending position.
    for (std::size_t k = 0; k < found->order.size(); ++k) {
      // With 20 slices a phase, entry 45 is location 5 of the third phase, at height 10.
      EXPECT_EQ(found->order[k]->instance.position[2], 2.0 * double(k % slices)) << c.name;
    }
  }
}

TEST(SeriesGrouping, DynamicSeriesBecomeOneSeries) {
  const auto trigger = [](ParsedFile& f, int, int p) {
    add_tag(f, "(0018,1060)", std::to_string(200 * p));
  };
  const std::vector<ParsedFile> files = dynamic(20, 5, trigger);
  const auto studies = group_series(files, {});
  ASSERT_EQ(studies.size(), 1u);
  ASSERT_EQ(studies[0].series.size(), 1u);
  const SeriesSummary& s = studies[0].series[0];
  // A dynamic series whose slices already share one stack key keeps that key as its id.
  EXPECT_EQ(s.id, files[0].instance.stackKey);
  EXPECT_EQ(s.frameCount, 100u);
  ASSERT_TRUE(s.temporal);
  EXPECT_EQ(s.temporal->slices, 20u);
  EXPECT_EQ(s.temporal->phases, 5u);
  // No reason means that nothing stands against a volume: heights that repeat from phase to phase
  // are fine once phases are known.
  EXPECT_EQ(s.volumeReason, std::nullopt);

  // One location short: no phases, one stack of 99 whose repeated positions cannot form
  // a volume.
  std::vector<ParsedFile> short_location = files;
  short_location.pop_back();
  const auto plain = group_series(short_location, {});
  ASSERT_EQ(plain[0].series.size(), 1u);
  EXPECT_EQ(plain[0].series[0].instances.size(), 99u);
  EXPECT_FALSE(plain[0].series[0].temporal);
  EXPECT_EQ(plain[0].series[0].volumeReason, "Repeated slice positions cannot form a volume.");

  // Temporal positions in the stack keys: the stacks share one group, named by its key.
  std::vector<ParsedFile> positions;
  for (int p = 1; p <= 5; ++p) {
    for (int l = 0; l < 4; ++l) {
      // Instance numbers restart at 1 for each position, so only the temporal part tells these
      // slices apart, and it gives five different stack keys.
      positions.push_back(slice("1.2.3.1", 2.0 * l, double(l + 1), std::to_string(p)));
      add_tag(positions.back(), "(0020,0100)", std::to_string(p));
    }
  }
  const auto grouped = group_series(positions, {});
  ASSERT_EQ(grouped[0].series.size(), 1u);
  const SeriesSummary& t = grouped[0].series[0];
  // The shared id is the stack key without its temporal part, so it ends at the separator before
  // it.
  EXPECT_TRUE(t.id.ends_with("|")) << t.id;
  ASSERT_TRUE(t.temporal);
  EXPECT_EQ(t.temporal->basis, TemporalBasis::temporal_position);
  EXPECT_EQ(t.temporal->labels, (std::vector<std::string>{"T1", "T2", "T3", "T4", "T5"}));
}

// Three CT series of one scan at 30, 40 and 70 %: one series with three phases.
std::vector<ParsedFile> gated(const std::vector<std::string>& descriptions) {
  std::vector<ParsedFile> out;
  // The description at index k becomes series 1.2.3.(3 + k) with number 3 + k, and its four slices
  // are files 4k to 4k + 3. Tests below rely on this layout.
  int number = 3;
  for (const std::string& description : descriptions) {
    const std::string uid = "1.2.3." + std::to_string(number);
    for (int z = 0; z < 4; ++z) {
      out.push_back(slice(uid, z, z + 1));
      out.back().instance.modality = "CT";
      out.back().instance.seriesDescription = description;
      out.back().instance.seriesNumber = number;
    }
    ++number;
  }
  return out;
}

TEST(SeriesGrouping, GatedSeriesMerge) {
  const auto files = gated({"Cardiac 70%", "Cardiac 30% B26f", "Cardiac 40%"});
  // The percentages are out of order on purpose. The text around them is the same here, while in
  // `files` only one description has the B26f, which is enough to prevent the merge.
  auto merged_input = gated({"Cardiac 70% B26f", "Cardiac 30% B26f", "Cardiac 40% B26f"});
  const auto studies = group_series(merged_input, {});
  ASSERT_EQ(studies[0].series.size(), 1u);
  const SeriesSummary& s = studies[0].series[0];
  EXPECT_EQ(s.id, merged_input[4].instance.stackKey + "#phases");  // the 30 % series
  EXPECT_EQ(s.number, 4);
  // Only the percentage is cut out, so the spaces on both sides of it remain; when it ends the
  // description, as further down, the leftover space is trimmed.
  EXPECT_EQ(s.description, "Cardiac  B26f · 3 phases");
  EXPECT_EQ(s.frameCount, 12u);
  ASSERT_TRUE(s.temporal);
  EXPECT_EQ(s.temporal->basis, TemporalBasis::gated_series);
  EXPECT_EQ(s.temporal->labels, (std::vector<std::string>{"30%", "40%", "70%"}));
  EXPECT_EQ(s.temporal->slices, 4u);
  EXPECT_EQ(s.temporal->phases, 3u);
  // Phases follow the percentage and not the series number: 30 % is series 4, 40 % is series 5 and
  // 70 % is series 3. Each instance keeps the UID of the series it came from.
  EXPECT_EQ(s.instances[0].seriesUID, "1.2.3.4");
  EXPECT_EQ(s.instances[4].seriesUID, "1.2.3.5");
  EXPECT_EQ(s.instances[8].seriesUID, "1.2.3.3");

  EXPECT_EQ(group_series(gated({"Cardiac 30%", "Cardiac 40%", "Cardiac 70%"}), {})[0]
                .series[0]
                .description,
            "Cardiac · 3 phases");
  // Not merged: two members; two at one percent; other text around the number; one
  // member's slices 0.06 mm off.
  EXPECT_EQ(group_series(gated({"Cardiac 30%", "Cardiac 40%"}), {})[0].series.size(), 2u);
  EXPECT_EQ(group_series(gated({"Cardiac 30%", "Cardiac 40%", "Cardiac 40%"}), {})[0].series.size(),
            3u);
  EXPECT_EQ(group_series(files, {})[0].series.size(), 3u);
  auto shifted = gated({"Cardiac 30%", "Cardiac 40%", "Cardiac 70%"});
  // Files 8 to 11 are the whole 70 % series. All four move together, so its own spacing stays even
  // and only its match with the other two is lost.
  for (int k = 8; k < 12; ++k) shifted[k].instance.position[2] += 0.06;
  EXPECT_EQ(group_series(shifted, {})[0].series.size(), 3u);
}

TEST(SeriesGrouping, StudiesAndTheirSeries) {
  std::vector<ParsedFile> files;
  files.push_back(slice("1.2.3.2", 0, 1));
  files.back().instance.seriesNumber = 2;
  files.push_back(slice("1.2.3.1", 0, 1));
  files.back().instance.seriesNumber = 1;
  files.back().instance.modality = "";
  files.push_back(slice("1.2.3.3", 0, 1));
  files.back().instance.seriesNumber = 1;
  files.back().instance.seriesDescription = "Localizer";
  ParsedFile other = slice("9.1", 0, 1);
  other.instance.studyUID = "9";
  other.instance.modality = "CT";
  other.instance.studyDescription = "From the file";
  // This puts another study between slices of the first, so the files of one study need not be
  // adjacent.
  files.insert(files.begin() + 1, other);
  ParsedFile third = other;
  // Both copies still carry the same stack key, built before studyUID was changed, so only the
  // study UID keeps studies 9 and 8 apart.
  third.instance.studyUID = "8";
  files.push_back(third);

  // Study 9 has no row and falls back to the description in its file, while the row for study 8
  // wins over the same text. The studies come out in the order their first files appear, not in
  // row order.
  const std::vector<StudyRow> rows = {{"1.2.3", "", "example-1"}, {"8", "Named", std::nullopt}};
  const auto studies = group_series(files, rows);
  ASSERT_EQ(studies.size(), 3u);
  EXPECT_EQ(studies[0].id, kStudy);
  EXPECT_EQ(studies[0].description, "MR study");  // an empty row description does not count
  EXPECT_EQ(studies[0].exampleId, "example-1");
  // Each modality is listed once, in file order, and a blank one is kept.
  EXPECT_EQ(studies[0].modalities, (std::vector<std::string>{"MR", ""}));
  EXPECT_EQ(studies[1].description, "From the file");
  EXPECT_EQ(studies[1].exampleId, std::nullopt);
  EXPECT_EQ(studies[2].description, "Named");
  // By series number, stable: the two series numbered 1 keep their order.
  std::vector<std::string> descriptions;
  for (const SeriesSummary& s : studies[0].series) descriptions.push_back(s.description);
  // The fallback description is the modality, "series" and the number, so a blank modality leaves
  // a leading space.
  EXPECT_EQ(descriptions, (std::vector<std::string>{" series 1", "Localizer", "MR series 2"}));
  EXPECT_EQ(studies[0].series[0].volumeReason, "At least 3 slices are needed for reconstruction.");

  // A frame of the grouped result, through the lookup that the report labels use.
  struct Ref {
    std::string studyUID, seriesUID, instanceUID;
    std::uint32_t frame;
  };
  // Series 1 is the localizer, whose instance has a single frame. Frames count from 1, so 0 and 2
  // both fall outside it.
  const Instance& i = studies[0].series[1].instances[0];
  // The span only views `studies`, which has to stay alive during the lookups.
  const std::span<const StudySummary> all(studies);
  EXPECT_TRUE(report::find_library_image(all, Ref{kStudy, i.seriesUID, i.sopUID, 1}));
  EXPECT_FALSE(report::find_library_image(all, Ref{kStudy, i.seriesUID, i.sopUID, 0}));
  EXPECT_FALSE(report::find_library_image(all, Ref{kStudy, i.seriesUID, i.sopUID, 2}));
}

}  // namespace
}  // namespace lumivane::core::dicom
