#pragma once

// The navigator's questions to the decisions service and the strict reading of their
// answers: a choice answer must pick one of the names offered, with probabilities over
// exactly those names; a predicate answer is one probability.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai/decisions/forms.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

// Named choices ordered as ECMAScript orders an object's own keys: canonical array
// indices ("0", "7", "4294967294") ascending by value, then every other name in the
// order first added. Adding a name again replaces its description in place.
class ChoiceList {
 public:
  void add(std::string name, std::string description);
  // The choices in use order.
  std::vector<std::pair<std::string, std::string>> choices() const;
  std::vector<std::string> names() const;
  json::Object to_object() const;
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;  // in insertion order
};

// Whether `name` is a canonical array index: digits without a leading zero (or "0"),
// below 2^32 - 1.
bool is_array_index(std::string_view name);

struct ChoiceAnswer {
  std::string choice;
  double confidence = 0;
  std::vector<std::pair<std::string, double>> distribution;  // offered names, offered order
};

struct TableChoice {
  std::string_view name;
  std::string_view description;
};

ChoiceList choices_from_table(std::span<const TableChoice> table);

ai::DecisionQuestion choice_question(std::string name, json::Value instructions,
                                     const ChoiceList& choices);
ai::DecisionQuestion predicate_question(std::string name, std::string instructions);

// Appends the question "<operation>_target" named `question_name`, whose instructions are
// {"task": "The operation is <operation>. Choose its target from the user's message."},
// unless `choices` is empty.
void add_target_question(std::vector<ai::DecisionQuestion>& targets, std::string question_name,
                         std::string_view operation, const ChoiceList& choices);

// The choice answer under `question`, checked against `offered`; or "The navigator gave
// no usable answer for <question>." (missing, wrong type or range) or "The navigator
// gave an invalid answer for <question>." (not what was offered).
std::expected<ChoiceAnswer, std::string> parse_decision_answer(
    const json::Object& answers, std::string_view question, std::span<const std::string> offered);

// The probability under `question` when it reads as a predicate answer.
std::optional<double> read_predicate_probability(const json::Object& answers,
                                                 std::string_view question);

}  // namespace lumivane::core::assistant
