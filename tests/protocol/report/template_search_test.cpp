/*
 * Traces a typed query to the template it should open. Text is reduced to normal words, with
 * synonyms merged and filler dropped; templates are indexed by the same words; ranking scores the
 * entries, matching picks a list and perhaps one best, and the picker turns that into what the
 * user sees. The index has to be built from the grouped categories, because its order settles
 * ties. Helpers build small libraries whose scores can be worked out by hand.
 */
#include "protocol/report/template_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lumivane::report {
namespace {

using Words = std::vector<std::string>;

TEST(SearchWords, SynonymsPluralsAndStopWords) {
  // The words come back in text order with repeats kept, and one token may give several, as "CXR"
  // does. A plural s is dropped from "lungs" but not from "glass", "pelvis", "sinus" or the short
  // "abs". "study" is filler, while "studies" becomes "studie" and is kept.
  const struct {
    const char* text;
    Words words;
  } cases[] = {
      {"CT Chest w/wo contrast", {"ct", "chest", "withwithout", "contrast"}},
      {"CT head with and without IV contrast", {"ct", "head", "withwithout"}},
      {"non-contrast CT", {"noncontrast", "ct"}},
      {"unenhanced", {"noncontrast"}},
      {"chest X-rays", {"chest", "xray"}},
      {"CXR", {"chest", "xray"}},
      {"cat scan", {"ct"}},
      {"CTA neck", {"ct", "angio", "neck"}},
      {"MRI brain", {"mr", "head"}},
      {"renal ultrasound", {"kidney", "us"}},
      {"sonography", {"us"}},
      {"mammogram", {"mammo"}},
      {"nuclear medicine", {"nm"}},
      {"fluoroscopic", {"fluoro"}},
      {"C-spine", {"cervical", "spine"}},
      {"t spine", {"thoracic", "spine"}},
      {"L-spine", {"lumbar", "spine"}},
      {"PE protocol", {"lung", "embolism", "protocol"}},
      {"Open a new CT report please", {"ct"}},
      {"the patient's study", {}},
      {"the patient\xE2\x80\x99s study", {}},
      {"abdo abdominal hepatic spinal", {"abdomen", "abdomen", "liver", "spine"}},
      {"lungs ribs pelvis sinus glass abs", {"lung", "rib", "pelvis", "sinus", "glass", "abs"}},
      {"procedures", {"procedures"}},
      {"studies", {"studie"}},
      {"caf\xC3\xA9", {"caf"}},
      {"CHEST/ABDOMEN-pelvis", {"chest", "abdomen", "pelvis"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_search_words(c.text), c.words) << c.text;
}

TEST(SearchWords, IteratorStepsThroughPreparedText) {
  // The caller passes text already in lower case with blanks at both ends, and keeps the position
  // between calls. Filler such as "the" is skipped inside a call, and the position ends at the
  // text's size once no word is left.
  const std::string prepared = " the lungs, renal! ";
  std::size_t pos = 0;
  EXPECT_EQ(next_search_word(prepared, pos), "lung");
  EXPECT_EQ(next_search_word(prepared, pos), "kidney");
  EXPECT_EQ(next_search_word(prepared, pos), std::nullopt);
  EXPECT_EQ(pos, prepared.size());
}

ReportTemplate make(std::string id, std::string name, std::string modality, std::string body) {
  // Taken before id is moved from in the return statement; reading it afterwards would give an
  // unspecified string. The last parameter fills the body part, while the content is a fixed text.
  const std::string folder = id.substr(0, id.find('/'));
  return {std::move(id), folder, std::move(name), std::move(modality), std::move(body), "text"};
}

TemplateLibrary library(std::vector<ReportTemplate> templates) {
  TemplateLibrary lib{group_report_templates(std::move(templates)), {}};
  // Built from the categories already stored in lib, so entries follow the grouped order and not
  // the order in which the templates were passed.
  lib.index = build_template_search_index(lib.categories);
  return lib;
}

TemplateLibrary worked_example() {
  return library({make("ct/chest", "CT Chest", "CT", "Chest"),
                  make("ct/abdomen", "CT Abdomen", "CT", "Abdomen"),
                  make("x-ray/chest", "Chest X-Ray", "DX", "Chest")});
}

TEST(TemplateSearch, IndexWords) {
  const TemplateLibrary lib = worked_example();
  ASSERT_EQ(lib.index.size(), 3u);
  const TemplateSearchEntry& xray = lib.index[2];
  EXPECT_EQ(xray.id, "x-ray/chest");
  EXPECT_EQ(xray.key, "chest x-ray");
  EXPECT_EQ(xray.nameWords, (std::unordered_set<std::string>{"chest", "xray"}));
  // The name gives "chest" and "xray"; the full set adds "dx" from the modality, so a query can
  // hit a template through words its name lacks.
  EXPECT_EQ(xray.allWords, (std::unordered_set<std::string>{"chest", "xray", "dx"}));
}

TEST(TemplateSearch, WorkedExampleScores) {
  const TemplateLibrary lib = worked_example();
  // The index lists "ct" templates by name: CT Abdomen, CT Chest, then Chest X-Ray.
  const auto ranked = rank_report_templates(lib.index, {"chest", "ct"}, "ct");
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(lib.index[ranked[0].entry].id, "ct/chest");
  EXPECT_EQ(ranked[0].hits, 2u);
  // Two of the three templates hold "chest" and two hold "ct", so each word weighs ln(4/3) =
  // 0.28768, plus 0.1 for a hit in the name. Twice 0.38768, plus 0.5 for the current category
  // "ct", less 0.04 for the name's length, gives 1.23536.
  EXPECT_NEAR(ranked[0].score, 1.23536, 1e-5);
  EXPECT_EQ(lib.index[ranked[1].entry].id, "ct/abdomen");
  EXPECT_EQ(ranked[1].hits, 1u);
  EXPECT_NEAR(ranked[1].score, 0.84768, 1e-5);
  EXPECT_EQ(lib.index[ranked[2].entry].id, "x-ray/chest");
  // One hit and no category bonus: 0.28768 + 0.1 - 0.04. The abdomen template also has one hit but
  // lies in "ct", hence exactly 0.5 more.
  EXPECT_NEAR(ranked[2].score, 0.34768, 1e-5);

  EXPECT_EQ(match_report_templates(lib.index, "chest ct", "ct"),
            (TemplateMatchResult{{"ct/chest"}, "ct/chest"}));
}

TEST(TemplateSearch, ExactNameAndEmptyQueries) {
  const TemplateLibrary lib =
      library({make("ct/a", "The Report", "", ""), make("ct/b", "CT Chest", "CT", "Chest")});
  // Only stop words, but the template's name: found by the name alone.
  EXPECT_EQ(match_report_templates(lib.index, "  tHE rePORT\t", std::nullopt),
            (TemplateMatchResult{{"ct/a"}, "ct/a"}));
  EXPECT_EQ(match_report_templates(lib.index, "the report please", std::nullopt),
            TemplateMatchResult{});
  EXPECT_EQ(match_report_templates(lib.index, "", std::nullopt), TemplateMatchResult{});
}

TEST(TemplateSearch, PrefixHitsNeedThreeLetters) {
  const TemplateLibrary lib = worked_example();
  const auto abd = match_report_templates(lib.index, "abd", std::nullopt);
  EXPECT_EQ(abd, (TemplateMatchResult{{"ct/abdomen"}, "ct/abdomen"}));
  const auto ranked = rank_report_templates(lib.index, {"abd"}, std::nullopt);
  ASSERT_EQ(ranked.size(), 1u);
  // No template holds "abd" as a whole word, so the weight is ln(4/1). A prefix hit counts 0.6 of
  // a full one, and the length deduction is not scaled. Entries without a hit are left out of the
  // ranking.
  EXPECT_NEAR(ranked[0].score, 0.6 * (std::log(4.0 / 1.0) + 0.1) - 0.04, 1e-12);
  EXPECT_EQ(match_report_templates(lib.index, "ab", std::nullopt), TemplateMatchResult{});
}

TEST(TemplateSearch, FullTightAndPartialMatches) {
  const TemplateLibrary lib =
      library({make("ct/chest", "CT Chest", "CT", "Chest"),
               make("ct/chest-hr", "CT Chest High Resolution", "CT", "Chest"),
               make("ct/chest-pe", "CT Chest Angio", "CT", "Chest"),
               make("mri/head", "Head", "MR", "Head")});
  // Three full matches, one of them tight.
  EXPECT_EQ(match_report_templates(lib.index, "chest ct", std::nullopt),
            (TemplateMatchResult{{"ct/chest", "ct/chest-pe", "ct/chest-hr"}, "ct/chest"}));
  // No template holds both words: every candidate by score, no best ("Head" has fewer
  // name words than "CT Chest Angio").
  const auto partial = match_report_templates(lib.index, "head angio", std::nullopt);
  EXPECT_EQ(partial.best, std::nullopt);
  EXPECT_EQ(partial.matches, (Words{"mri/head", "ct/chest-pe"}));
}

TEST(TemplateSearch, TiesKeepLibraryOrder) {
  const TemplateLibrary lib =
      library({make("mri/knee", "Knee", "", ""), make("ct/knee", "Knee", "", ""),
               make("pet/knee", "Knee", "", "")});
  // "knees" is searched as "knee" and the three scores are equal, so the order is that of the
  // index, ct, mri, pet, although mri was passed first. With nothing to separate them no best is
  // named.
  EXPECT_EQ(match_report_templates(lib.index, "knees", std::nullopt),
            (TemplateMatchResult{{"ct/knee", "mri/knee", "pet/knee"}, std::nullopt}));
}

TEST(ReportPicker, ThreeBranches) {
  std::vector<ReportTemplate> many;
  // Ten equal templates, more than the eight names the picker offers, so the cut-off can be seen.
  for (int i = 0; i < 10; ++i) {
    many.push_back(make("ct/knee" + std::to_string(i), "Knee " + std::to_string(i), "", ""));
  }
  many.push_back(make("ct/chest", "CT Chest", "CT", "Chest"));
  const TemplateLibrary lib = library(std::move(many));
  const ReportTemplate existing = make("ct/old", "Old Template", "", "");

  // A clear best opens at once.
  EXPECT_EQ(compute_report_picker(lib.categories, lib.index, "open a chest ct", &existing, "ct"),
            (ReportPickerState{"ct/chest", false, "", "CT Chest", {}}));

  // Several matches: the first eight names, the query's words as the search text.
  const ReportPickerState list =
      compute_report_picker(lib.categories, lib.index, "the knees knees", nullptr, std::nullopt);
  EXPECT_EQ(list.choose, std::nullopt);
  EXPECT_TRUE(list.picking);
  // The search text is made of the normalised words, so "the" is gone and the plurals are
  // singular, but the repeat stays.
  EXPECT_EQ(list.search, "knee knee");
  EXPECT_EQ(list.template_, std::nullopt);
  EXPECT_EQ(list.candidates, (Words{"Knee 0", "Knee 1", "Knee 2", "Knee 3", "Knee 4", "Knee 5",
                                    "Knee 6", "Knee 7"}));

  // No match: keep the existing template, or show the picker when there is none.
  EXPECT_EQ(compute_report_picker(lib.categories, lib.index, "please", &existing, std::nullopt),
            (ReportPickerState{std::nullopt, false, "", "Old Template", {}}));
  EXPECT_EQ(compute_report_picker(lib.categories, lib.index, "please", nullptr, std::nullopt),
            (ReportPickerState{std::nullopt, true, "", std::nullopt, {}}));
}

TEST(TemplateSearchJson, Forms) {
  EXPECT_EQ(json::to_json(TemplateMatches{}), R"({"best":null,"matches":[]})");
  EXPECT_EQ(json::to_json(TemplateMatches{"ct/a", {{"ct/a", "ct", "A", "CT", "Chest"}}}),
            R"({"best":"ct/a","matches":[{"id":"ct/a","folder":"ct","name":"A",)"
            R"("modality":"CT","bodyPart":"Chest"}]})");
  // The member carries a trailing underscore because template is a C++ keyword; its JSON key is
  // plain "template", and reading the text back must fill the same member.
  const ReportPickerState picker{std::nullopt, true, "knee", std::nullopt, {"Knee 1"}};
  const std::string text = json::to_json(picker);
  EXPECT_EQ(text, R"({"choose":null,"picking":true,"search":"knee","template":null,)"
                  R"("candidates":["Knee 1"]})");
  EXPECT_EQ(json::from_json<ReportPickerState>(text), picker);
  EXPECT_EQ(serialize_report_picker(picker), text);
  EXPECT_EQ(serialize_template_matches({}), R"({"best":null,"matches":[]})");
}

}  // namespace
}  // namespace lumivane::report
