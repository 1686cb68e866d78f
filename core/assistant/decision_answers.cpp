/*
 * Builds the questions for the decisions service and checks the answers that come back. Choices
 * gather in a ChoiceList, which works out their order when read, and go into the question as an
 * object; the caller later passes the offered names again to have the answer held against them.
 * One error text stands for an answer of unusable shape, the other for a well-formed answer that
 * does not fit the offer. A predicate answer that fails its checks just gives an empty result.
 */
#include "core/assistant/decision_answers.h"

#include <algorithm>
#include <cmath>

#include "core/ai/json_access.h"

namespace lumivane::core::assistant {

namespace {

std::uint64_t index_value(std::string_view name) {
  std::uint64_t v = 0;
  for (char c : name) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

std::string no_usable_answer(std::string_view question) {
  return "The navigator gave no usable answer for " + std::string(question) + ".";
}

std::string invalid_answer(std::string_view question) {
  return "The navigator gave an invalid answer for " + std::string(question) + ".";
}

// The range test is negated so that NaN, which fails every comparison, is refused as well.
std::optional<double> unit_probability(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double p = value->to_f64();
  if (!(p >= 0 && p <= 1)) return std::nullopt;
  return p;
}

}  // namespace

// The length and digit tests must come before index_value, which checks nothing itself. Ten digits
// are at most 9,999,999,999, so the 64-bit sum cannot overflow.
bool is_array_index(std::string_view name) {
  if (name.empty() || name.size() > 10) return false;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (name.size() > 1 && name[0] == '0') return false;
  return index_value(name) < 4294967295ULL;
}

void ChoiceList::add(std::string name, std::string description) {
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = std::move(description);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(description));
}

// Adding "b", "10", "a" and "2" gives "2", "10", "b", "a". Two different indices cannot have the
// same value, since leading zeros are not allowed.
std::vector<std::pair<std::string, std::string>> ChoiceList::choices() const {
  std::vector<std::pair<std::string, std::string>> indices;
  std::vector<std::pair<std::string, std::string>> others;
  for (const auto& entry : entries_)
    (is_array_index(entry.first) ? indices : others).push_back(entry);
  std::stable_sort(indices.begin(), indices.end(), [](const auto& a, const auto& b) {
    return index_value(a.first) < index_value(b.first);
  });
  indices.insert(indices.end(), others.begin(), others.end());
  return indices;
}

std::vector<std::string> ChoiceList::names() const {
  std::vector<std::string> out;
  for (auto& [name, description] : choices()) out.push_back(name);
  return out;
}

json::Object ChoiceList::to_object() const {
  json::Object out;
  for (auto& [name, description] : choices()) out.insert_or_assign(name, json::Value(description));
  return out;
}

ChoiceList choices_from_table(std::span<const TableChoice> table) {
  ChoiceList list;
  for (const TableChoice& row : table)
    list.add(std::string(row.name), std::string(row.description));
  return list;
}

ai::DecisionQuestion choice_question(std::string name, json::Value instructions,
                                     const ChoiceList& choices) {
  return ai::DecisionQuestion{std::move(name), ai::DecisionQuestion::Kind::choice,
                              std::move(instructions), choices.to_object()};
}

ai::DecisionQuestion predicate_question(std::string name, std::string instructions) {
  return ai::DecisionQuestion{std::move(name),
                              ai::DecisionQuestion::Kind::predicate,
                              json::Value(std::move(instructions)),
                              {}};
}

// With no choices there is no question, so the caller must not count on an answer under this name.
void add_target_question(std::vector<ai::DecisionQuestion>& targets, std::string question_name,
                         std::string_view operation, const ChoiceList& choices) {
  if (choices.empty()) return;
  json::Object task;
  task.insert_or_assign("task", json::Value("The operation is " + std::string(operation) +
                                            ". Choose its target from the user's message."));
  targets.push_back(
      choice_question(std::move(question_name), json::Value(std::move(task)), choices));
}

// Shape is checked before content, so an answer with both kinds of fault is reported as not
// usable.
std::expected<ChoiceAnswer, std::string> parse_decision_answer(
    const json::Object& answers, std::string_view question, std::span<const std::string> offered) {
  const json::Value* answer = answers.find(question);
  if (answer == nullptr || answer->kind() != json::Value::Kind::object)
    return std::unexpected(no_usable_answer(question));
  // A missing type is accepted; only a type that is present and different is refused.
  if (const json::Value* type = ai::member(*answer, "type");
      type != nullptr && !ai::is_text(type, "choice"))
    return std::unexpected(no_usable_answer(question));
  const std::string* choice = ai::string_member(*answer, "choice");
  const std::optional<double> confidence = unit_probability(ai::member(*answer, "confidence"));
  const json::Object* probabilities = ai::object_member(*answer, "probabilities");
  if (choice == nullptr || !confidence || probabilities == nullptr)
    return std::unexpected(no_usable_answer(question));
  // Every value is checked here, which lets the loop below read them as numbers without testing
  // again.
  for (const auto& member : *probabilities) {
    if (!unit_probability(&member.value)) return std::unexpected(no_usable_answer(question));
  }

  auto is_offered = [&](std::string_view name) {
    return std::find(offered.begin(), offered.end(), name) != offered.end();
  };
  if (!is_offered(*choice) || probabilities->empty())
    return std::unexpected(invalid_answer(question));
  double sum = 0;
  double largest = 0;
  for (const auto& member : *probabilities) {
    if (!is_offered(member.key)) return std::unexpected(invalid_answer(question));
    sum += member.value.to_f64();
    largest = std::max(largest, member.value.to_f64());
  }
  // A choice without a probability of its own counts as 0. The sum may be off by 0.05 and the
  // choice must be the largest, ties included: 0.5 and 0.48 sum to 0.98 and pass when the first is
  // chosen, but fail when the second is. 0.5 and 0.4 fail on their sum of 0.9.
  const json::Value* chosen = probabilities->find(*choice);
  const double chosen_p = chosen == nullptr ? 0 : chosen->to_f64();
  if (std::fabs(sum - 1) > 0.05 || chosen_p < largest - 0.000001)
    return std::unexpected(invalid_answer(question));

  // Offered names that the answer left out get 0 instead of causing an error. The values are kept
  // as received, so they may sum to slightly more or less than 1.
  ChoiceAnswer out{*choice, *confidence, {}};
  for (const std::string& name : offered) {
    const json::Value* p = probabilities->find(name);
    out.distribution.emplace_back(name, p == nullptr ? 0 : p->to_f64());
  }
  return out;
}

// A missing answer, a wrong type and a value outside 0 to 1 all give the same empty result, so
// callers cannot tell them apart.
std::optional<double> read_predicate_probability(const json::Object& answers,
                                                 std::string_view question) {
  const json::Value* answer = answers.find(question);
  if (answer == nullptr || answer->kind() != json::Value::Kind::object) return std::nullopt;
  if (const json::Value* type = ai::member(*answer, "type");
      type != nullptr && !ai::is_text(type, "noul"))
    return std::nullopt;
  return unit_probability(ai::member(*answer, "noul"));
}

}  // namespace lumivane::core::assistant
