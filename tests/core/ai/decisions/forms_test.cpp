/*
 * Checks the two wire forms of a decision as JSON in and JSON out, with no server. In the list
 * form, questions and answers are arrays of entries that carry their names; in the map form they
 * are objects keyed by name. The builders are compared as compact text, so member order counts. On
 * the way back the list reader converts entries into the map form's shape and tidies them, whereas
 * the map reader hands them on unchanged.
 */
#include "core/ai/decisions/forms.h"

#include <gtest/gtest.h>

#include "json_text.h"

namespace lumivane::core::ai {
namespace {

using testing::C;
using testing::CJ;
using testing::J;

// Both readers report every fault of shape with this one sentence.
const std::string kUnreadable = "The navigator service returned an answer that could not be read.";

// The choice has an object for its instructions and null for one description, so that each builder
// shows what it does with values that are not strings.
std::vector<DecisionQuestion> sample_questions() {
  DecisionQuestion present{
      "present", DecisionQuestion::Kind::predicate, J(R"("Is it shown?")"), {}};
  DecisionQuestion view{"view", DecisionQuestion::Kind::choice, J(R"({"hint": 1})"),
                        J(R"({"axial": "Top down", "none": null})").as_object()};
  return {present, view};
}

TEST(DecisionForms, BuildsTheQuestionListBody) {
  const auto questions = sample_questions();
  auto text_state = build_olvo_request("m", J(R"("A CT scan")"), questions, {});
  ASSERT_TRUE(text_state);
  // The list form carries text only: a string goes in as it is, while other values become their
  // JSON text, so {"hint": 1} turns into a string and null into "null".
  EXPECT_EQ(C(*text_state), CJ(R"({"model": "m", "input": "A CT scan", "questions": [
      {"type": "predicate", "name": "present", "instructions": "Is it shown?"},
      {"type": "choice", "name": "view", "instructions": "{\"hint\":1}", "choices": [
        {"value": "axial", "description": "Top down"}, {"value": "none", "description": "null"}]}]})"));

  // With images, "input" changes from a string to a user message: the state's text first, then
  // each image straight after its label. An empty question list is still written.
  auto with_images = build_olvo_request(
      "m", J(R"({"slice": 3})"), {},
      {{"first", "data:image/png;base64,AA"}, {"second", "data:image/png;base64,BB"}});
  ASSERT_TRUE(with_images);
  EXPECT_EQ(C(*with_images), CJ(R"({"model": "m", "input": [{"role": "user", "content": [
      {"type": "input_text", "text": "{\"slice\":3}"},
      {"type": "input_text", "text": "first"},
      {"type": "input_image", "image_url": "data:image/png;base64,AA", "detail": "low"},
      {"type": "input_text", "text": "second"},
      {"type": "input_image", "image_url": "data:image/png;base64,BB", "detail": "low"}]}],
      "questions": []})"));

  // The limit is inclusive: 128 images pass and 129 fail. Blank images will do, as only their
  // number matters here.
  EXPECT_TRUE(build_olvo_request("m", J("null"), {}, std::vector<DecisionImage>(128)));
  EXPECT_EQ(build_olvo_request("m", J("null"), {}, std::vector<DecisionImage>(129)).error(),
            "A decision can include at most 128 images.");
}

TEST(DecisionForms, BuildsTheQuestionMapBody) {
  auto questions = sample_questions();
  // Repeats a name. A map holds one entry for each, so the later question replaces the earlier but
  // keeps its place ahead of "view".
  questions.push_back({"present", DecisionQuestion::Kind::predicate, J(R"("Again?")"), {}});
  // Unlike the list form, this one leaves the state, instructions and null description as JSON
  // values.
  EXPECT_EQ(C(build_olvo_question_map_request("m", J(R"({"slice": 3})"), questions)),
            CJ(R"({"model": "m", "state": {"slice": 3}, "questions": {
                   "present": {"type": "noul", "instructions": "Again?"},
                   "view": {"type": "choice", "instructions": {"hint": 1},
                            "criteria": {"axial": "Top down", "none": null}}}})"));
}

TEST(DecisionForms, ReadsQuestionListAnswersSkippingWhatDoesNotRead) {
  // A faulty entry is left out without failing the whole answer: "bad" has a number as an option
  // value, "odd" an unknown type, and one predicate has no name.
  auto answers = parse_olvo_answers(J(R"({"model": "olvo-2", "answers": [
      {"name": "present", "type": "predicate", "probability": 1.7},
      {"name": "absent", "type": "predicate", "probability": -0.2},
      {"name": "view", "type": "choice", "value": true, "confidence": 0.5,
       "probabilities": [{"value": true, "probability": 0.75}, {"value": "x", "probability": 2},
                         {"value": true, "probability": 0.25}]},
      {"name": "bad", "type": "choice", "value": "a", "confidence": 1,
       "probabilities": [{"value": 3, "probability": 0.5}]},
      {"name": "odd", "type": "ranking"},
      {"type": "predicate", "probability": 0.5},
      {"name": "absent", "type": "predicate", "probability": 0.5}],
      "usage": {"input_tokens": 10}})"));
  ASSERT_TRUE(answers);
  EXPECT_EQ(answers->model, "olvo-2");
  // Probabilities are held to 0 to 1, so 1.7 and 2 become 1.0. Later duplicates win: "absent" ends
  // at 0.5, not at its first -0.2, and option true at 0.25, not 0.75. Boolean option values become
  // the text "true".
  EXPECT_EQ(C(json::Value(answers->answers)), CJ(R"({
      "present": {"type": "noul", "noul": 1.0},
      "absent": {"type": "noul", "noul": 0.5},
      "view": {"type": "choice", "choice": "true", "probabilities": {"true": 0.25, "x": 1.0},
               "confidence": 0.5}})"));
  EXPECT_EQ(C(*answers->usage), CJ(R"({"input_tokens": 10})"));
}

TEST(DecisionForms, TakesQuestionMapAnswersAsTheyStand) {
  auto answers = parse_olvo_answer_map(J(R"({"model": "pravix", "answers": {
      "present": {"type": "noul", "noul": 1.3},
      "view": {"type": "choice", "choice": "axial", "probabilities": {"axial": 0.9, "none": -1},
               "confidence": 7},
      "broken": {"type": "noul", "noul": "high"},
      "loose": 0.5}})"));
  ASSERT_TRUE(answers);
  // Nothing is clamped or checked inside "answers": 1.3, -1, a confidence of 7, the text "high"
  // and the bare 0.5 all come through, so callers cannot rely on their ranges or types.
  EXPECT_EQ(C(json::Value(answers->answers)), CJ(R"({
      "present": {"type": "noul", "noul": 1.3},
      "view": {"type": "choice", "choice": "axial", "probabilities": {"axial": 0.9, "none": -1},
               "confidence": 7},
      "broken": {"type": "noul", "noul": "high"},
      "loose": 0.5})"));
  EXPECT_FALSE(answers->usage);
}

TEST(DecisionForms, RefusesAnswersOfTheWrongShape) {
  const char* unreadable_lists[] = {
      R"([])",
      R"({"answers": []})",
      R"({"model": 1, "answers": []})",
      R"({"model": "m", "answers": {}})",
      R"({"model": "m", "answers": [], "usage": null})",
      R"({"model": "m", "answers": [], "usage": {"input_tokens": "10"}})",
      R"({"model": "m", "answers": [], "usage": {"output_tokens": null}})",
  };
  // Each body breaks one rule of the outer shape, and that fails the whole answer, unlike a bad
  // entry within the list.
  for (const char* body : unreadable_lists)
    EXPECT_EQ(parse_olvo_answers(J(body)).error(), kUnreadable) << body;
  // An empty list is refused too: the map reader goes by the type of "answers", not by whether it
  // holds anything.
  EXPECT_EQ(parse_olvo_answer_map(J(R"({"model": "m", "answers": []})")).error(), kUnreadable);
  EXPECT_EQ(parse_olvo_answer_map(J(R"({"model": "m", "answers": {}, "usage": 3})")).error(),
            kUnreadable);
  // Only the token counts must be numbers; an unfamiliar usage member may have another type.
  EXPECT_TRUE(parse_olvo_answers(J(R"({"model": "m", "answers": [], "usage": {"x": "y"}})")));
}

}  // namespace
}  // namespace lumivane::core::ai
