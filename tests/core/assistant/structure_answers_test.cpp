/*
 * Pins down the sentences that describe a tool's result to the user. Each table row pairs a tool
 * and its JSON result with the complete expected answer, and one helper runs the rows through the
 * same call, so a new case needs only a new row. The rows cover segmentation, the 3D model and the
 * abdominal screening, including malformed results, which mostly fall back to a short fixed
 * answer. Texts are compared exactly, spaces and punctuation included. The last test checks the
 * digit grouping on its own.
 */
#include "core/assistant/structure_answers.h"

#include <gtest/gtest.h>

#include "core/assistant/operation_answers.h"
#include "protocol/json/json.h"

namespace lumivane::core::assistant {
namespace {

// Holds plain pointers, so the texts have to outlive the table; string literals do.
struct AnswerCase {
  const char* tool;
  const char* result;  // null: none
  const char* answer;
};

// Runs each row as a call with the same id and empty arguments, so only the tool name and the
// result decide the answer. A failing row prints both, which is how to find it in a long table.
void expect_answers(std::span<const AnswerCase> cases) {
  for (const AnswerCase& c : cases) {
    std::optional<json::Value> result;
    // Stays empty for a null pointer: a call with no result at all, which is a different case from
    // a result that is the wrong JSON. Any text given must parse, as it is dereferenced unchecked.
    if (c.result) result = *json::parse(c.result);
    EXPECT_EQ(
        describe_navigator_tool_result({"nav_1", c.tool, *json::parse("{}")}, result, std::nullopt),
        c.answer)
        << c.tool << " " << (c.result ? c.result : "(no result)");
  }
}

// The bone density sentence around its band and image text.
#define LUMIVANE_VERTEBRA(hu, band, image)                       \
  "The L1 vertebra interior measures " hu " HU, " band           \
  " (Vandrel thresholds for L1 on CT). It is highlighted." image \
  " Contrast raises the value; "                                 \
  "this is a screening flag, not a DXA."

TEST(StructureAnswers, SegmentationSentences) {
  // The macro joins adjacent literals, so its arguments must be string literals, and the image
  // part brings its own leading space or is empty. 110 itself belongs to the low band. The image
  // is 30, from `showing`, although the vertebra is largest on 33.
  constexpr const char* b1 = LUMIVANE_VERTEBRA(
      "110", "at or below 110 HU, which suggests osteoporosis", " Showing image 30.");
  // Half a unit above the edge is already the middle band, and the value keeps its decimal. With
  // `showing` null the image falls back to `largestOnImage`, 33.
  constexpr const char* b2 = LUMIVANE_VERTEBRA(
      "110.5", "between 110 and 160 HU, an indeterminate range where low bone density is possible",
      " Showing image 33.");
  // 160 itself belongs to the upper band. Here `largestOnImage` is 0 and no image is named, even
  // though `showing` has one.
  constexpr const char* b3 =
      LUMIVANE_VERTEBRA("160", "at or above 160 HU, which makes osteoporosis unlikely", "");
  // The right muscle's fat share is null in the result and reads as 0%. Image 20 comes from the
  // first muscle, not 22 from the second.
  constexpr const char* muscles =
      "Muscle density: left paraspinal muscle 38.5 HU with 12% fat-density voxels; right "
      "paraspinal muscle 41 HU with 0% fat-density voxels. Lower density and more fat mean more "
      "fat infiltration; there is no single cutoff, so compare with age and sex norms. They are "
      "highlighted. Showing image 20.";
  // Absent and null are not the same. An absent `volumeMl` reads as 0 mL and absent `images` as
  // "undefined", but null in either, or in `interiorMeanHu`, turns the whole answer into "Done.";
  // null is accepted for `meanHu`, `interiorFatPercent` and `largestOnImage`. `showing` is the
  // reverse: it may be null but not left out, and an object without `of` is refused. Up to three
  // structures get a sentence each, whereas four are summed up by the names found. Volumes round
  // to whole numbers: 210.49 gives 210 and 1522.5 gives 1,523.
  const AnswerCase cases[] = {
      // One vertebra: the band, and the showing image before the largest one.
      {"segment_anatomy",
       R"({"structures":[{"structure":"L1 vertebra","found":true,"interiorMeanHu":110,
          "largestOnImage":33}],"showing":{"of":40,"image":30}})",
       b1},
      {"segment_anatomy",
       R"({"structures":[{"structure":"L1 vertebra","found":true,"interiorMeanHu":110.5,
          "largestOnImage":33}],"showing":null})",
       b2},
      {"segment_anatomy",
       R"({"structures":[{"structure":"L1 vertebra","found":true,"interiorMeanHu":160,
          "largestOnImage":0}],"showing":{"of":40,"image":30}})",
       b3},
      // Without an interior density it is an ordinary structure.
      {"segment_anatomy",
       R"({"structures":[{"structure":"L1 vertebra","found":true}],"showing":null})",
       "The l1 vertebra measures 0 mL and spans images undefined; it is highlighted."},
      // Every structure a paraspinal muscle; the first one's largest image.
      {"segment_anatomy",
       R"({"structures":[{"structure":"Left paraspinal muscle","found":true,"interiorMeanHu":38.5,
          "interiorFatPercent":12,"largestOnImage":20},
          {"structure":"Right paraspinal muscle","found":true,"interiorMeanHu":41,
          "interiorFatPercent":null,"largestOnImage":22}],"showing":null})",
       muscles},
      // Muscles with the liver: the general answer; volumes rounded half up and grouped,
      // the first hyphen of the range made a dash, a partial volume, a missing structure.
      {"segment_anatomy",
       R"({"structures":[{"structure":"Left paraspinal muscle","found":true,"interiorMeanHu":38,
          "volumeMl":210.49,"images":"3-9","meanHu":null},
          {"structure":"Liver","found":true,"volumeMl":1522.5,"meanHu":61.5,"images":"12-40-41",
          "partial":true,"largestOnImage":null},
          {"structure":"Spleen","found":false}],"showing":{"of":40,"image":25}})",
       "The left paraspinal muscle measures 210 mL and spans images 3\u20139; it is highlighted. "
       "The liver measures 1,523 mL (mean 61.5 HU) and spans images 12\u201340-41; it is "
       "highlighted. It extends beyond the scanned range, so that volume is partial. "
       "TotalSegmentator did not find the spleen in this series. Showing image 25, where the "
       "left paraspinal muscle is largest."},
      {"segment_anatomy",
       R"({"structures":[{"structure":"Spleen","found":false}],"showing":{"of":40,"image":25}})",
       "TotalSegmentator did not find the spleen in this series. Showing image 25."},
      // More than three: the found names unchanged.
      {"segment_anatomy",
       R"({"structures":[{"structure":"Liver","found":true},{"structure":"Spleen","found":false},
          {"structure":"Left kidney","found":true},{"structure":"Aorta","found":true}],
          "showing":null})",
       "TotalSegmentator found 3 structures: Liver, Left kidney and Aorta. They are highlighted "
       "in color."},
      {"segment_anatomy",
       R"({"structures":[{"structure":"Liver","found":false},{"structure":"Spleen","found":false},
          {"structure":"Left kidney","found":true},{"structure":"Aorta","found":false}],
          "showing":null})",
       "TotalSegmentator found 1 structures: Left kidney. They are highlighted in color."},
      {"segment_anatomy",
       R"({"structures":[{"structure":"A","found":false},{"structure":"B","found":false},
          {"structure":"C","found":false},{"structure":"D","found":false}],"showing":null})",
       "TotalSegmentator did not find these structures in this series."},
      // Forms that spoil the whole result, and those that read as missing.
      {"segment_anatomy", R"({"structures":[{"structure":"Liver","found":true,"volumeMl":null}],
          "showing":null})",
       "Done."},
      {"segment_anatomy", R"({"structures":[{"structure":"Liver","found":true,
          "interiorMeanHu":null}],"showing":null})",
       "Done."},
      {"segment_anatomy", R"({"structures":[{"structure":"Liver","found":true,"images":null}],
          "showing":null})",
       "Done."},
      {"segment_anatomy", R"({"structures":[{"structure":"Liver","found":"yes"}],"showing":null})",
       "Done."},
      {"segment_anatomy", R"({"structures":[{"structure":"Liver","found":true}]})", "Done."},
      {"segment_anatomy", R"({"structures":[],"showing":{"image":3}})", "Done."},
      {"segment_anatomy", nullptr, "Done."},
      {"segment_anatomy", R"({"structures":[],"showing":null})", ""},
      {"show_3d_model", R"({"structures":[],"showing":null})",
       " The 3D model is open; drag it to rotate."},
      {"show_3d_model",
       R"({"structures":[{"structure":"Liver","found":true,"volumeMl":1800}],"showing":null})",
       "The liver measures 1,800 mL and spans images undefined; it is highlighted. The 3D model "
       "is open; drag it to rotate."},
      {"show_3d_model", R"({"structures":null})", "The 3D view is open; drag it to rotate."},
      {"show_3d_model", nullptr, "The 3D view is open; drag it to rotate."},
  };
  // The 3D rows at the end reuse the structure sentences and add their own after a space, so an
  // empty list leaves an answer that starts with that space. Where the structures cannot be read,
  // or there is no result, the 3D tool has its own fallback instead of "Done."
  expect_answers(cases);
}

TEST(StructureAnswers, ScreeningSentences) {
// A macro because only literals can be joined at compile time; it starts with the space that
// separates it from the sentence before.
#define LUMIVANE_SCREENING_TAIL " These are research-model scores for review, not a diagnosis."
  // Four findings are named and the others counted, so five flagged end in "and 1 more". Findings
  // and organs are put in lower case, and scores are copied as the strings they arrive as: "1"
  // stays 1.
  constexpr const char* five =
      "ORVEX flags liver lesion (liver, 0.91), renal cyst (kidney, 0.8), a (b, 1), c (d, 2) and 1 "
      "more. The liver is outlined on image 22, where it is largest." LUMIVANE_SCREENING_TAIL;
  // `highestScores` is absent from this result, which is accepted and lists nothing; a null there
  // gives "Done." instead.
  constexpr const char* none =
      "ORVEX flags none of the 12 findings; the highest scores are ." LUMIVANE_SCREENING_TAIL;
  constexpr const char* highest =
      "ORVEX flags none of the 12 findings; the highest scores are gallstones (gallbladder, "
      "0.31)." LUMIVANE_SCREENING_TAIL;
#undef LUMIVANE_SCREENING_TAIL
  // The rows answered by "Done." each break one rule: a score that is a number instead of a
  // string, null `highestScores`, absent `showing`, an `outlined` that is neither text nor null,
  // absent `findingsScored`, and a result that is not an object.
  const AnswerCase cases[] = {
      {"screen_abdomen",
       R"({"flagged":[{"finding":"Liver lesion","organ":"Liver","score":"0.91"},
          {"finding":"Renal cyst","organ":"Kidney","score":"0.8"},
          {"finding":"A","organ":"B","score":"1"},{"finding":"C","organ":"D","score":"2"},
          {"finding":"E","organ":"F","score":"3"}],
          "outlined":"Liver","showing":{"of":40,"image":22},"findingsScored":12})",
       five},
      {"screen_abdomen", R"({"flagged":[],"outlined":null,"showing":null,"findingsScored":12})",
       none},
      // An outlined organ without a showing image has no sentence of its own.
      {"screen_abdomen",
       R"({"flagged":[],"highestScores":[{"finding":"Gallstones","organ":"Gallbladder",
          "score":"0.31"}],"outlined":"Gallbladder","showing":null,"findingsScored":12})",
       highest},
      {"screen_abdomen",
       R"({"flagged":[{"finding":"A","organ":"B","score":0.9}],"outlined":null,"showing":null,
          "findingsScored":12})",
       "Done."},
      {"screen_abdomen", R"({"flagged":[],"highestScores":null,"outlined":null,"showing":null,
          "findingsScored":12})",
       "Done."},
      {"screen_abdomen", R"({"flagged":[],"outlined":null,"findingsScored":12})", "Done."},
      {"screen_abdomen", R"({"flagged":[],"outlined":3,"showing":null,"findingsScored":12})",
       "Done."},
      {"screen_abdomen", R"({"flagged":[],"outlined":null,"showing":null})", "Done."},
      {"screen_abdomen", "[]", "Done."},
  };
  expect_answers(cases);
}

TEST(StructureAnswers, GroupedIntegers) {
  // A comma before every third digit from the right: none in 999, two in 1,234,567. The sign stays
  // in front of the first group, and negative zero is written without one.
  const std::pair<double, const char*> cases[] = {
      {1523, "1,523"}, {1234567, "1,234,567"}, {999, "999"},       {0, "0"},
      {-0.0, "0"},     {-1234, "-1,234"},      {100000, "100,000"}};
  for (const auto& [x, text] : cases) EXPECT_EQ(format_grouped_integer(x), text) << x;
}

#undef LUMIVANE_VERTEBRA

}  // namespace
}  // namespace lumivane::core::assistant
