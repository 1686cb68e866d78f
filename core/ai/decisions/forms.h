#pragma once

// The JSON that the decisions client sends, and the reading of the services' answers,
// in the two dialects the services speak: the question list (OpenAI's endpoint) and the
// question map (OpenRouter's, the credits gateway's and Pravix's). Both end in the same
// answer objects, whatever the service:
//   predicate: {"type": "noul", "noul": p}
//   choice:    {"type": "choice", "choice": value, "probabilities": {value: p, ...},
//               "confidence": c}
// with every number between 0 and 1.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json/value.h"

namespace lumivane::core::ai {

struct DecisionQuestion {
  enum class Kind : std::uint8_t { predicate, choice };
  std::string name;  // the key of the question's answer
  Kind kind = Kind::predicate;
  json::Value instructions;  // what is to be judged, usually a text
  json::Object choices;      // choice only: option value to its description
};

struct DecisionImage {
  std::string label;      // names the image for the service
  std::string image_url;  // passed on unchanged
};

// What an answer body holds.
struct DecisionAnswers {
  std::string model;
  json::Object answers;              // question name to answer object
  std::optional<json::Value> usage;  // the service's `usage`, whole
};

inline constexpr std::size_t kMaxDecisionImages = 128;

// The question-list body: `model`, `input` (the state as text, or with images one user
// message of the state, then each image's label and the image), `questions`. Fails with
// "A decision can include at most 128 images." past that many.
std::expected<json::Value, std::string> build_olvo_request(
    const std::string& model, const json::Value& state,
    const std::vector<DecisionQuestion>& questions, const std::vector<DecisionImage>& images);

// The `questions` array of the question-list body.
json::Array build_olvo_questions(const std::vector<DecisionQuestion>& questions);

// One question's value in the question-map dialect.
json::Value olvo_question_entry(const DecisionQuestion& question);

// The question-map body: `model`, `state` as it is, `questions` keyed by name (a later
// question of the same name replaces the earlier in its place). Images have no place.
json::Value build_olvo_question_map_request(const std::string& model, const json::Value& state,
                                            const std::vector<DecisionQuestion>& questions);

// A question-list answer, converted to answer objects; elements that do not read are
// skipped (their question has no answer).
std::expected<DecisionAnswers, std::string> parse_olvo_answers(const json::Value& body);

// A question-map answer: its entries as the service gave them, in its order, unchecked
// (the navigator's readers check each against its question).
std::expected<DecisionAnswers, std::string> parse_olvo_answer_map(const json::Value& body);

// The body's `usage`: none when absent; unreadable when not an object or when its token
// counts are not numbers.
std::expected<std::optional<json::Value>, std::string> read_olvo_usage(const json::Value& body);

}  // namespace lumivane::core::ai
