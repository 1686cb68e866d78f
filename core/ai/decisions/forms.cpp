/*
 * Turns decision questions into request bodies and reads the replies, in a list dialect and a map
 * dialect. The list side flattens instructions and descriptions to text, and on the way back
 * converts each element into the shared answer object. The map side passes JSON values through in
 * both directions. Both readers first go through the same check of model, answers and usage, so a
 * broken frame fails the whole reply, while a broken element in a list costs only that element.
 */
#include "core/ai/decisions/forms.h"

#include <algorithm>

#include "core/ai/json_access.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {
namespace {

constexpr std::string_view kUnreadable =
    "The navigator service returned an answer that could not be read.";

std::unexpected<std::string> unreadable() {
  return std::unexpected(std::string(kUnreadable));
}

// A string stands for its own text; any other value for its compact JSON text.
std::string text_of(const json::Value& value) {
  if (const std::string* s = as_string(&value)) return *s;
  return json::to_json(value);
}

// Pulls a value just outside the range back to its bound: 1.02 becomes 1 and -0.1 becomes 0.
double clamp_unit(double p) {
  return std::min(std::max(p, 0.0), 1.0);
}

// A string, or a boolean as "true" / "false".
std::optional<std::string> value_text(const json::Value* value) {
  // Booleans are spelled out because the answer object uses these values as keys, which must be
  // strings.
  if (const std::string* s = as_string(value)) return *s;
  if (auto b = as_bool(value)) return *b ? "true" : "false";
  return std::nullopt;
}

// A number written as a string, such as "0.5", does not count and gives none.
std::optional<double> number(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_f64();
}

json::Value noul_answer(double p) {
  return ObjectBuilder().set("type", "noul").set("noul", json::Value(clamp_unit(p))).take();
}

json::Value choice_answer(std::string choice, json::Object probabilities, double confidence) {
  return ObjectBuilder()
      .set("type", "choice")
      .set("choice", std::move(choice))
      .set("probabilities", json::Value(std::move(probabilities)))
      .set("confidence", json::Value(clamp_unit(confidence)))
      .take();
}

// Gives none for an unknown type or a missing or mistyped field, which lets the caller drop this
// element and keep the others.
std::optional<json::Value> read_list_answer(const json::Value& element, const std::string& type) {
  if (type == "predicate") {
    auto p = number(member(element, "probability"));
    if (!p) return std::nullopt;
    return noul_answer(*p);
  }
  if (type != "choice") return std::nullopt;
  auto choice = value_text(member(element, "value"));
  auto confidence = number(member(element, "confidence"));
  const json::Array* listed = array_member(element, "probabilities");
  // An empty probabilities list passes, but a missing one does not.
  if (!choice || !confidence || listed == nullptr) return std::nullopt;
  json::Object probabilities;
  for (const json::Value& entry : *listed) {
    auto value = value_text(member(entry, "value"));
    auto p = number(member(entry, "probability"));
    // One bad entry drops the whole choice, so a partial distribution is never handed on as if it
    // were complete.
    if (entry.kind() != json::Value::Kind::object || !value || !p) return std::nullopt;
    // Entries are clamped one by one and not rescaled, so they need not add up to 1. A repeated
    // value keeps its last probability.
    probabilities.insert_or_assign(std::move(*value), json::Value(clamp_unit(*p)));
  }
  return choice_answer(std::move(*choice), std::move(probabilities), *confidence);
}

}  // namespace

std::expected<std::optional<json::Value>, std::string> read_olvo_usage(const json::Value& body) {
  const json::Value* usage = member(body, "usage");
  if (usage == nullptr) return std::optional<json::Value>();
  if (usage->kind() != json::Value::Kind::object) return unreadable();
  for (std::string_view key : {"input_tokens", "output_tokens"}) {
    const json::Value* count = member(*usage, key);
    // A count may be absent, but one that is present must be a number; a null count makes the
    // reply unreadable.
    if (count && !count->is_number()) return unreadable();
  }
  return std::optional<json::Value>(*usage);
}

json::Array build_olvo_questions(const std::vector<DecisionQuestion>& questions) {
  json::Array out;
  for (const DecisionQuestion& q : questions) {
    ObjectBuilder entry;
    if (q.kind == DecisionQuestion::Kind::predicate) {
      entry.set("type", "predicate")
          .set("name", q.name)
          .set("instructions", text_of(q.instructions));
    } else {
      json::Array choices;
      // The options keep the order of the object's members, and each key becomes the value that
      // the service answers with.
      for (const json::Member& option : q.choices) {
        choices.push_back(ObjectBuilder()
                              .set("value", option.key)
                              .set("description", text_of(option.value))
                              .take());
      }
      entry.set("type", "choice")
          .set("name", q.name)
          .set("instructions", text_of(q.instructions))
          .set("choices", json::Value(std::move(choices)));
    }
    out.push_back(entry.take());
  }
  return out;
}

std::expected<json::Value, std::string> build_olvo_request(
    const std::string& model, const json::Value& state,
    const std::vector<DecisionQuestion>& questions, const std::vector<DecisionImage>& images) {
  // Checked before anything is built; exactly 128 images still pass.
  if (images.size() > kMaxDecisionImages)
    return std::unexpected("A decision can include at most 128 images.");
  json::Value input;
  if (images.empty()) {
    // Without images the input is a plain string and not a message list. A state that is already a
    // string goes out without added JSON quotes.
    input = json::Value(text_of(state));
  } else {
    json::Array parts;
    parts.push_back(ObjectBuilder().set("type", "input_text").set("text", text_of(state)).take());
    for (const DecisionImage& image : images) {
      // Each label goes directly before its image, so the order ties the two together. Two images
      // give five parts: the state, then label, image, label, image.
      parts.push_back(ObjectBuilder().set("type", "input_text").set("text", image.label).take());
      parts.push_back(ObjectBuilder()
                          .set("type", "input_image")
                          .set("image_url", image.image_url)
                          .set("detail", "low")
                          .take());
    }
    // The parts must sit in a message, and the input is a list of messages, hence the array around
    // a single object.
    input = json::Value(json::Array{
        ObjectBuilder().set("role", "user").set("content", json::Value(std::move(parts))).take()});
  }
  return ObjectBuilder()
      .set("model", model)
      .set("input", std::move(input))
      .set("questions", json::Value(build_olvo_questions(questions)))
      .take();
}

json::Value olvo_question_entry(const DecisionQuestion& question) {
  if (question.kind == DecisionQuestion::Kind::predicate)
    return ObjectBuilder().set("type", "noul").set("instructions", question.instructions).take();
  // The choices go out as the object they already are, with descriptions of any JSON kind kept,
  // unlike the list dialect, which turns them into text.
  return ObjectBuilder()
      .set("type", "choice")
      .set("instructions", question.instructions)
      .set("criteria", json::Value(question.choices))
      .take();
}

json::Value build_olvo_question_map_request(const std::string& model, const json::Value& state,
                                            const std::vector<DecisionQuestion>& questions) {
  json::Object entries;
  for (const DecisionQuestion& q : questions)
    entries.insert_or_assign(q.name, olvo_question_entry(q));
  return ObjectBuilder()
      .set("model", model)
      .set("state", state)
      .set("questions", json::Value(std::move(entries)))
      .take();
}

namespace {

// The model and usage of an answer body whose `answers` is of the dialect's kind, with no
// answers yet; or the unreadable-answer failure.
std::expected<DecisionAnswers, std::string> answer_frame(const json::Value& body,
                                                         json::Value::Kind answers_kind) {
  const std::string* model = string_member(body, "model");
  const json::Value* answers = member(body, "answers");
  // The kind of the answers tells the dialects apart: an array where a map is expected, or the
  // reverse, is refused here. The readers below rely on this when they dereference the member
  // without a check.
  if (model == nullptr || answers == nullptr || answers->kind() != answers_kind)
    return unreadable();
  auto usage = read_olvo_usage(body);
  if (!usage) return std::unexpected(usage.error());
  return DecisionAnswers{*model, {}, std::move(*usage)};
}

}  // namespace

std::expected<DecisionAnswers, std::string> parse_olvo_answers(const json::Value& body) {
  auto out = answer_frame(body, json::Value::Kind::array);
  if (!out) return out;
  // Starts from an empty set, so an unanswered question is simply absent from the result. If two
  // readable elements share a name, the later one wins.
  for (const json::Value& element : *array_member(body, "answers")) {
    const std::string* name = string_member(element, "name");
    const std::string* type = string_member(element, "type");
    // Without a name the answer could not be matched to a question, and without a type it could
    // not be read.
    if (name == nullptr || type == nullptr) continue;
    if (auto answer = read_list_answer(element, *type))
      out->answers.insert_or_assign(*name, std::move(*answer));
  }
  return out;
}

std::expected<DecisionAnswers, std::string> parse_olvo_answer_map(const json::Value& body) {
  auto out = answer_frame(body, json::Value::Kind::object);
  if (!out) return out;
  // Taken as the service gave them: the navigator's readers check each answer against
  // what was asked, and refuse one out of range instead of reading it as its bound.
  out->answers = *object_member(body, "answers");
  return out;
}

}  // namespace lumivane::core::ai
