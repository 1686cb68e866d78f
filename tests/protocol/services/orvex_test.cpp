/*
 * Checks the path of an Orvex reply from JSON to a saved screening, along with segmentation
 * replies and the answers that wrap saved results. A parsed reply goes through a reader, which
 * refuses missing fields and wrong types, then through a check, which refuses values out of
 * bounds. An accepted reply is turned into a screening by screen_from, and that screening must
 * pass its own load check and read back unchanged. The two sets of limits therefore have to stay
 * in step: a reply accepted here but refused on loading would be lost after saving.
 */
#include "protocol/services/orvex.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "protocol/services/analysis_results.h"
#include "protocol/services/segmentation_result.h"
#include "tests/support/json_text.h"

namespace lumivane::services {
namespace {

using lumivane::testing::parsed;

// Also used as the expected output of serialize_orvex_finding, so its key order and lack of spaces
// matter.
constexpr std::string_view kFinding =
    R"({"id":"liver_lesion","organ":"liver","organName":"Liver","finding":"Lesion","score":0.25})";
// The voxel count is written as an integer here but held as a double, so it comes back out as
// 1234.0.
constexpr std::string_view kOrgan =
    R"({"id":"liver","name":"Liver","label":3,"voxels":1234,"firstSlice":2,"lastSlice":9,)"
    R"("largestSlice":5,"truncated":false})";

// Both arguments are pasted in as raw JSON. A string for the labels must bring its own quotes,
// which lets a case pass null instead.
std::string reply(std::string_view organ = kOrgan, std::string_view labels = R"("H4sI")") {
  return R"({"model":"orvex-1","seconds":12.5,"device":"cuda","findings":[)" +
         std::string(kFinding) + R"(],"organs":[)" + std::string(organ) + R"(],"labels":)" +
         std::string(labels) + "}";
}

// Builds the screening that would be saved for a reply, with fixed ids and times. The source is 64
// characters long, and the reply's device is not carried over.
OrvexScreen screen_from(const OrvexResult& r) {
  OrvexScreen s{"7d5e2c1a-0b6f-4a51-9c3e-2f8d7e6a5b4c",
                "1.2.840.1",
                "series-1",
                std::string(64, 'a'),
                r.model,
                r.seconds,
                "2024-05-01T08:30:00.123Z",
                r.labels,
                r.findings,
                {}};
  for (const OrvexOrgan& o : r.organs) {
    // The last three numbers are the first, last and largest image, which the reply does not
    // contain; they are fixed at 1, 4 and 2 for each organ.
    s.organs.push_back({o.id, o.name, o.label, o.voxels, o.firstSlice, o.lastSlice, o.largestSlice,
                        o.truncated, 1, 4, 2});
  }
  return s;
}

TEST(OrvexReply, ReadsWithEveryKeyAndSkipsOthers) {
  auto r = orvex_result_from_value(parsed(reply()));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->organs[0].voxels, 1234.0);
  EXPECT_EQ(r->findings[0].score, 0.25);
  EXPECT_TRUE(check_orvex_result(*r));

  // The unknown key `note` is skipped together with its nested content, the integer 1 is accepted
  // for the floating-point seconds, and empty lists are valid.
  auto extra = orvex_result_from_value(parsed(
      R"({"note":{"x":[null]},"model":"m","seconds":1,"device":"d","findings":[],"organs":[],"labels":"AA=="})"));
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_TRUE(extra->findings.empty() && extra->organs.empty());
}

// The reader's failure reason, or empty when the value reads.
template <auto Reader>
std::string failure(const json::Value& v) {
  // The reader is a template argument, so each instantiation is a plain function with the same
  // signature, whatever record its reader returns. This lets one table hold different readers.
  auto read = Reader(v);
  return read ? std::string() : read.error().reason;
}

TEST(OrvexReply, RefusalsOfTheReaders) {
  constexpr auto result = failure<orvex_result_from_value>;
  constexpr auto screen_organ = failure<orvex_screen_organ_from_value>;
  constexpr auto segmentation = failure<segmentation_result_from_value>;
  // Label and voxels are raw JSON text, so a case can give 3.0, -1 or null where a number belongs.
  const auto organ = [](std::string_view label, std::string_view voxels = "1") {
    return reply(R"({"id":"l","name":"L","label":)" + std::string(label) + R"(,"voxels":)" +
                 std::string(voxels) +
                 R"(,"firstSlice":0,"lastSlice":0,"largestSlice":0,"truncated":false})");
  };
  // For a u32 field 3.0 is refused although it is whole, and 4294967296 is one above the largest
  // value. Image numbers are i64, so -2 reads while 2.5 does not. The messages are compared in
  // full, so their wording is part of what is pinned.
  const struct {
    std::string (*read)(const json::Value&);
    std::string text;
    std::string reason;  // empty: must read
  } cases[] = {
      {result, "{}", "missing field `model`"},
      {failure<orvex_organ_from_value>, "{}", "missing field `id`"},
      {failure<orvex_finding_from_value>, "{}", "missing field `id`"},
      {screen_organ, "{}", "missing field `id`"},
      {failure<orvex_screen_from_value>, "{}", "missing field `id`"},
      {segmentation, "{}", "missing field `model`"},
      {result, "null", "invalid type: null, expected struct OrvexResult"},
      {result, organ("3.0"), "invalid type: floating point `3.0`, expected u32"},
      {result, organ("-1"), "invalid value: integer `-1`, expected u32"},
      {result, organ("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {result, organ("1", "null"), "invalid type: null, expected f64"},
      {result, reply(kOrgan, "null"), "invalid type: null, expected a string"},
      {screen_organ, R"(["l","L",1,1,0,0,0,false,2.5,3,3])",
       "invalid type: floating point `2.5`, expected i64"},
      {screen_organ, R"(["l","L",1,1,0,0,0,false,-2,3,3])", ""},
      {segmentation, R"({"model":"m","seconds":null,"structures":[],"labels":"A"})",
       "invalid type: null, expected f64"},
      {segmentation, R"({"model":"m","seconds":1,"structures":["liver",7],"labels":"A"})",
       "invalid type: integer `7`, expected a string"},
      // The positional form holds exactly as many elements as the record has keys.
      {result, R"(["m",1.5,"cpu",[],[],"AA=="])", ""},
      {result, R"(["m",1.5,"cpu",[],[]])",
       "invalid length 5, expected struct OrvexResult with 6 elements"},
      {result, R"(["m",1.5,"cpu",[],[],"AA==",1])",
       "invalid length 7, expected fewer elements in array"},
      {segmentation, R"(["m",2,["liver"],"AA=="])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(parsed(c.text)), c.reason) << c.text;

  // The list readers work on a bare array, outside any record.
  EXPECT_EQ(read_text_list_value(parsed(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
  // One bad element refuses the whole list; here the id is a number and the other fields are
  // missing.
  EXPECT_FALSE(read_orvex_finding_list_value(parsed(R"([{"id":1}])")));
  EXPECT_TRUE(read_orvex_organ_list_value(parsed("[]")));
  EXPECT_TRUE(read_orvex_screen_organ_list_value(parsed("[]")));
}

TEST(OrvexReply, LimitsOfAnAcceptedReply) {
  // Base for the cases below; each one copies it and changes a single property.
  const OrvexResult good = *orvex_result_from_value(parsed(reply()));
  // Several limits are tried on both sides: score 1.0 and 1.01, label 255 and 256, 64 and 65
  // organs, 12,000,000 and 12,000,001 label characters. Text length counts UTF-16 units, so 198
  // letters plus one astral character make exactly 200 and pass.
  const struct {
    const char* what;
    std::function<void(OrvexResult&)> change;
    bool accepted;
  } cases[] = {
      {"score 1", [](OrvexResult& r) { r.findings[0].score = 1.0; }, true},
      {"score above 1", [](OrvexResult& r) { r.findings[0].score = 1.01; }, false},
      {"negative score", [](OrvexResult& r) { r.findings[0].score = -0.1; }, false},
      {"label 0", [](OrvexResult& r) { r.organs[0].label = 0; }, false},
      {"label 255", [](OrvexResult& r) { r.organs[0].label = 255; }, true},
      {"label 256", [](OrvexResult& r) { r.organs[0].label = 256; }, false},
      {"negative voxels", [](OrvexResult& r) { r.organs[0].voxels = -1; }, false},
      {"65 organs", [](OrvexResult& r) { r.organs.resize(65, r.organs[0]); }, false},
      {"64 organs", [](OrvexResult& r) { r.organs.resize(64, r.organs[0]); }, true},
      {"401 findings", [](OrvexResult& r) { r.findings.resize(401, r.findings[0]); }, false},
      {"seconds not finite",
       [](OrvexResult& r) { r.seconds = std::numeric_limits<double>::infinity(); }, false},
      // 199 units and one astral character (two units) is 201.
      {"model 201 units", [](OrvexResult& r) { r.model = std::string(199, 'm') + "\U0001F600"; },
       false},
      {"model 200 units", [](OrvexResult& r) { r.model = std::string(198, 'm') + "\U0001F600"; },
       true},
      {"device 41", [](OrvexResult& r) { r.device = std::string(41, 'd'); }, false},
      {"organ name 81", [](OrvexResult& r) { r.organs[0].name = std::string(81, 'n'); }, false},
      {"empty labels", [](OrvexResult& r) { r.labels.clear(); }, false},
      {"labels not base64", [](OrvexResult& r) { r.labels = "AA-="; }, false},
      {"labels at the saved limit", [](OrvexResult& r) { r.labels.assign(12'000'000, 'A'); }, true},
      // Longer labels could be saved but not loaded again: refused at once.
      {"labels above the saved limit", [](OrvexResult& r) { r.labels.assign(12'000'001, 'A'); },
       false},
  };
  for (const auto& c : cases) {
    OrvexResult r = good;
    c.change(r);
    EXPECT_EQ(check_orvex_result(r), c.accepted) << c.what;
    if (check_orvex_result(r)) {
      // Whatever is accepted makes a screening that loads again.
      const OrvexScreen s = screen_from(r);
      // Ties the two checks together: if the reply check is loosened without the screening check,
      // an accepted row fails here.
      EXPECT_TRUE(check_orvex_screen(s)) << c.what;
      // The round trip uses a json::Value and not text, and compares every field, including the
      // labels at their full permitted length.
      auto back = orvex_screen_from_value(*orvex_screen_to_value(s));
      ASSERT_TRUE(back) << c.what;
      EXPECT_EQ(*back, s) << c.what;
    }
  }
}

TEST(OrvexScreen, WrittenInKeyOrderAndReadBackInEveryCarrier) {
  const OrvexScreen s = screen_from(*orvex_result_from_value(parsed(reply())));
  // The voxel count shows the number format: a whole double keeps ".0" here, while the u32 and i64
  // fields print as plain integers.
  const std::string text = serialize_orvex_screen(s);
  EXPECT_EQ(
      text,
      R"({"id":"7d5e2c1a-0b6f-4a51-9c3e-2f8d7e6a5b4c","studyUID":"1.2.840.1",)"
      R"("seriesId":"series-1","source":")" +
          std::string(64, 'a') +
          R"(","model":"orvex-1","seconds":12.5,"createdAt":"2024-05-01T08:30:00.123Z",)"
          R"("labels":"H4sI","findings":[{"id":"liver_lesion","organ":"liver",)"
          R"("organName":"Liver","finding":"Lesion","score":0.25}],"organs":[{"id":"liver",)"
          R"("name":"Liver","label":3,"voxels":1234.0,"firstSlice":2,"lastSlice":9,)"
          R"("largestSlice":5,"truncated":false,"firstImage":1,"lastImage":4,"largestImage":2}]})");
  auto value = orvex_screen_to_value(s);
  ASSERT_TRUE(value);
  json::Writer w;
  json::write(w, *value);
  EXPECT_EQ(w.str(), text);  // the stored body keeps the key order
  // The value built in memory and the one parsed from text must read to the same screening.
  EXPECT_EQ(orvex_screen_from_value(*value), s);
  EXPECT_EQ(orvex_screen_from_value(parsed(text)), s);
  EXPECT_EQ(serialize_orvex_finding(s.findings[0]), std::string(kFinding));
  EXPECT_EQ(orvex_finding_from_value(*orvex_finding_to_value(s.findings[0])), s.findings[0]);
  EXPECT_EQ(orvex_screen_organ_from_value(*orvex_screen_organ_to_value(s.organs[0])), s.organs[0]);
  // The first 13 characters are the opening brace, the id key and its value, which is enough to
  // show that the id comes first.
  EXPECT_EQ(serialize_orvex_screen_organ(s.organs[0]).substr(0, 13), R"({"id":"liver")");

  OrvexScreen empty = s;
  empty.findings.clear();
  empty.organs.clear();
  // Empty lists are written as [] and keep their keys, and the result reads back equal.
  const std::string empty_text = serialize_orvex_screen(empty);
  EXPECT_NE(empty_text.find(R"("findings":[],"organs":[])"), std::string::npos);
  EXPECT_EQ(orvex_screen_from_value(parsed(empty_text)), empty);

  // A number that is not finite is written as null, which does not read back; the
  // stored body refuses it instead.
  OrvexScreen broken = s;
  broken.seconds = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(serialize_orvex_screen(broken).find(R"("seconds":null)"), std::string::npos);
  EXPECT_FALSE(orvex_screen_from_value(parsed(serialize_orvex_screen(broken))));
  EXPECT_FALSE(orvex_screen_to_value(broken));
}

TEST(OrvexScreen, LoadCheck) {
  const OrvexScreen good = screen_from(*orvex_result_from_value(parsed(reply())));
  // These changes are made on a saved screening, not on a reply, and cover fields a reply lacks,
  // such as the series and study ids. The series id may hold 2000 characters but must not be
  // empty.
  const struct {
    const char* what;
    std::function<void(OrvexScreen&)> change;
    bool loads;
  } cases[] = {
      {"as made", [](OrvexScreen&) {}, true},
      {"id 101", [](OrvexScreen& s) { s.id = std::string(101, 'i'); }, false},
      {"empty series", [](OrvexScreen& s) { s.seriesId.clear(); }, false},
      {"series 2000", [](OrvexScreen& s) { s.seriesId = std::string(2000, 's'); }, true},
      {"series 2001", [](OrvexScreen& s) { s.seriesId = std::string(2001, 's'); }, false},
      {"study 201", [](OrvexScreen& s) { s.studyUID = std::string(201, '1'); }, false},
      {"labels 12,000,001", [](OrvexScreen& s) { s.labels.assign(12'000'001, 'A'); }, false},
      {"organ label 0", [](OrvexScreen& s) { s.organs[0].label = 0; }, false},
      {"organ beyond the images", [](OrvexScreen& s) { s.organs[0].lastImage = 900; }, true},
      {"finding score 2", [](OrvexScreen& s) { s.findings[0].score = 2; }, false},
  };
  // The row that moves the last image to 900 still loads: the check does not tie image numbers to
  // the organ's slices.
  for (const auto& c : cases) {
    OrvexScreen s = good;
    c.change(s);
    EXPECT_EQ(check_orvex_screen(s), c.loads) << c.what;
  }
  // The third value is the label, 256, one above the highest accepted.
  EXPECT_FALSE(check_orvex_screen_organ({"", "", 256, 1, 0, 0, 0, false, 1, 1, 1}));
  EXPECT_TRUE(check_orvex_finding(good.findings[0]));
  // Plus, slash and padding belong to the accepted base64 alphabet; the hyphen in "AA-=" was
  // refused in the reply cases.
  EXPECT_TRUE(check_orvex_labels("AAAA+/=="));
}

// The row is extracted leniently, without reading the full screening, so labels of the wrong type
// do not matter. A missing or non-string id becomes an empty string, and a missing or null study
// becomes nullopt.
TEST(OrvexScreen, RowOfARestoredElement) {
  const struct {
    const char* text;
    const char* id;
    std::optional<std::string> study;
  } cases[] = {
      {R"({"id":"a","studyUID":"1.2","labels":7})", "a", "1.2"},
      {R"({"studyUID":"1.2"})", "", "1.2"},
      {R"({"id":5,"studyUID":null})", "", std::nullopt},
      {"42", "", std::nullopt},
      {R"(["a","1.2"])", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const json::Value v = parsed(c.text);
    // An array gives no id or study here, although the record readers accept a positional form.
    const OrvexScreenRow row = orvex_screen_item_row(v);
    EXPECT_EQ(row.id, c.id) << c.text;
    EXPECT_EQ(row.studyUID, c.study) << c.text;
    // The body keeps the element as it was, even when it is not an object.
    EXPECT_EQ(row.body, v) << c.text;
  }
}

TEST(SegmentationReply, LimitsOfAnAcceptedReply) {
  // Structure names are matched against this table with case, so "Liver" is refused while "liver"
  // passes.
  const std::string_view table[] = {"liver", "spleen"};
  const SegmentationResult good{"total-3mm", 8.5, {"liver"}, "H4sIAAAA"};
  EXPECT_TRUE(check_segmentation_result(good, table));
  // The 200 entries are all the same name, so repeats are accepted and only the count is limited.
  SegmentationResult most = good;
  most.structures.assign(200, "liver");  // as many as a saved segmentation holds
  EXPECT_TRUE(check_segmentation_result(most, table));
  // Every row must be refused, so there is no column for the expected result. An empty structure
  // list is an error here, unlike the empty organ and finding lists of an Orvex reply.
  const struct {
    const char* what;
    std::function<void(SegmentationResult&)> change;
  } refused[] = {
      {"unknown structure", [](SegmentationResult& r) { r.structures.push_back("Liver"); }},
      {"no structures", [](SegmentationResult& r) { r.structures.clear(); }},
      {"201 structures", [](SegmentationResult& r) { r.structures.assign(201, "spleen"); }},
      {"model 201", [](SegmentationResult& r) { r.model = std::string(201, 'm'); }},
      {"seconds NaN",
       [](SegmentationResult& r) { r.seconds = std::numeric_limits<double>::quiet_NaN(); }},
      {"empty labels", [](SegmentationResult& r) { r.labels.clear(); }},
      {"labels with a line feed", [](SegmentationResult& r) { r.labels = "H4sI\nAAAA"; }},
      {"labels above the saved limit",
       [](SegmentationResult& r) { r.labels.assign(12'000'001, 'A'); }},
  };
  for (const auto& c : refused) {
    SegmentationResult r = good;
    c.change(r);
    EXPECT_FALSE(check_segmentation_result(r, table)) << c.what;
  }
}

TEST(AnalysisResults, AnswersOfTheRunAndListCommands) {
  // With nothing saved, both keys are still written, each with an empty list.
  EXPECT_EQ(serialize_saved_analyses({}), R"({"segmentations":[],"orvexScreens":[]})");
  OrvexScreen s = screen_from(*orvex_result_from_value(parsed(reply())));
  s.findings.clear();
  s.organs.clear();
  s.labels = "AA==";
  s.source = "f";
  // The flag beside the entry is written after it as `cached`.
  EXPECT_EQ(serialize_screen_entry_result({s, true}),
            R"({"entry":{"id":"7d5e2c1a-0b6f-4a51-9c3e-2f8d7e6a5b4c","studyUID":"1.2.840.1",)"
            R"("seriesId":"series-1","source":"f","model":"orvex-1","seconds":12.5,)"
            R"("createdAt":"2024-05-01T08:30:00.123Z","labels":"AA==","findings":[],"organs":[]},)"
            R"("cached":true})");
  // The initializer follows the written key order: id, study, series, source, model, creation
  // time, labels, structures. Most of these are strings, so a swap would still compile.
  const workspace::Segmentation seg{"g",    "1.2", "s", "f", "total", "2024-05-01T08:30:00.000Z",
                                    "AA==", {}};
  EXPECT_EQ(serialize_segmentation_entry_result({seg, false}),
            R"({"entry":{"id":"g","studyUID":"1.2","seriesId":"s","source":"f","model":"total",)"
            R"("createdAt":"2024-05-01T08:30:00.000Z","labels":"AA==","structures":[]},)"
            R"("cached":false})");
  // The first inner list holds the segmentations and the second the screenings.
  const std::string both = serialize_saved_analyses({{seg}, {s}});
  EXPECT_TRUE(both.starts_with(R"({"segmentations":[{"id":"g",)"));
  // The bracket before the key shows that the segmentation list closes right before the screenings
  // begin.
  EXPECT_NE(both.find(R"(],"orvexScreens":[{"id":"7d5e2c1a)"), std::string::npos);
}

}  // namespace
}  // namespace lumivane::services
