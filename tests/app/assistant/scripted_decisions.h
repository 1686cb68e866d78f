#pragma once

// A decisions service on 127.0.0.1 that answers each question by its name from a script
// keyed by the message, in the question-list dialect (OpenAI's endpoint) and the
// question-map dialect (OpenRouter's, which the credits gateway also speaks). The chat's
// back-end tests hold it in process; scripted_decisions_server serves it to the page's
// tests.

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ai/json_access.h"
#include "protocol/json/json.h"
#include "tests/core/ai/fake_provider.h"

namespace lumivane::testing {

// A choice answer, or a predicate's probability when `choice` is empty.
struct DecisionAnswer {
  std::string choice;
  double p = 0;
};
// Message, then question name, then the answer.
using DecisionScript = std::map<std::string, std::map<std::string, DecisionAnswer>, std::less<>>;

enum class DecisionsDialect { question_list, question_map };

// A script from its JSON form: {"message": {"question": ["choice", p] or p}}.
inline std::optional<DecisionScript> decision_script_from_json(const json::Value& value) {
  if (value.kind() != json::Value::Kind::object) return std::nullopt;
  DecisionScript script;
  for (const json::Member& message : value.as_object()) {
    if (message.value.kind() != json::Value::Kind::object) return std::nullopt;
    auto& answers = script[message.key];
    for (const json::Member& question : message.value.as_object()) {
      const json::Value& a = question.value;
      if (a.is_number()) {
        answers[question.key] = {"", a.to_f64()};
      } else if (a.kind() == json::Value::Kind::array && a.as_array().size() == 2 &&
                 a.as_array()[0].kind() == json::Value::Kind::string &&
                 a.as_array()[1].is_number()) {
        answers[question.key] = {a.as_array()[0].as_string(), a.as_array()[1].to_f64()};
      } else {
        return std::nullopt;
      }
    }
  }
  return script;
}

class ScriptedDecisions {
 public:
  // `path` defaults to the dialect's own endpoint path.
  ScriptedDecisions(DecisionsDialect dialect, DecisionScript script, std::string path = {})
      : dialect_(dialect), script_(std::move(script)), path_(std::move(path)) {
    if (path_.empty())
      path_ =
          dialect_ == DecisionsDialect::question_list ? "/v1/decisions" : "/api/alpha/decisions";
    fake_.post(path_,
               [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    fake_.start();
  }
  std::string url() { return fake_.url(path_); }
  std::size_t count() const { return fake_.count(); }
  // The question names of each request, in the order sent.
  std::vector<std::vector<std::string>> asked() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : fake_.requests()) out.push_back(question_names(parsed(r.body)));
    return out;
  }
  // While held, answers wait (up to 10 s).
  std::atomic<bool> held{false};

 private:
  static json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    return value ? std::move(*value) : json::Value();
  }
  static const json::Value& at(const json::Value& value, std::string_view key) {
    static const json::Value none;
    const json::Value* v = core::ai::member(value, key);
    return v ? *v : none;
  }
  void answer(const httplib::Request& req, httplib::Response& res) {
    for (int i = 0; i < 1000 && held; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const json::Value body = parsed(req.body);
    const bool list = dialect_ == DecisionsDialect::question_list;
    // The question-list dialect sends the state as JSON text.
    const json::Value& input = at(body, "input");
    const json::Value state =
        list ? parsed(input.kind() == json::Value::Kind::string ? input.as_string() : "")
             : at(body, "state");
    const json::Value& message = at(state, "message");
    const auto script = script_.find(
        message.kind() == json::Value::Kind::string ? message.as_string() : std::string());
    std::string answers;
    for (const auto& [name, options] : questions(body)) {
      if (script == script_.end()) break;
      const auto given = script->second.find(name);
      if (given == script->second.end()) continue;
      answers += (answers.empty() ? "" : ",") + entry(name, options, given->second);
    }
    res.set_content(R"({"model":"olvo-1","answers":)" + std::string(list ? "[" : "{") + answers +
                        (list ? "]" : "}") + "}",
                    "application/json");
  }
  // Each question's name with its options (none for a predicate).
  std::vector<std::pair<std::string, std::vector<std::string>>> questions(
      const json::Value& body) const {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    const json::Value& questions = at(body, "questions");
    if (dialect_ == DecisionsDialect::question_list) {
      if (questions.kind() != json::Value::Kind::array) return out;
      for (const json::Value& q : questions.as_array()) {
        std::vector<std::string> options;
        if (const json::Value& choices = at(q, "choices");
            choices.kind() == json::Value::Kind::array)
          for (const json::Value& c : choices.as_array())
            options.push_back(at(c, "value").as_string());
        out.emplace_back(at(q, "name").as_string(), std::move(options));
      }
    } else {
      if (questions.kind() != json::Value::Kind::object) return out;
      for (const json::Member& m : questions.as_object()) {
        std::vector<std::string> options;
        if (const json::Value& criteria = at(m.value, "criteria");
            criteria.kind() == json::Value::Kind::object)
          for (const json::Member& c : criteria.as_object()) options.push_back(c.key);
        out.emplace_back(m.key, std::move(options));
      }
    }
    return out;
  }
  std::vector<std::string> question_names(const json::Value& body) const {
    std::vector<std::string> names;
    for (auto& [name, options] : questions(body)) names.push_back(name);
    return names;
  }
  // The chosen option takes `p` (a lone option all); the other options share the rest
  // evenly.
  std::string entry(const std::string& name, const std::vector<std::string>& options,
                    const DecisionAnswer& a) const {
    auto number = [](double x) { return json::to_json(json::Value(x)); };
    const std::string p = number(a.p);
    const std::string value = json::to_json(json::Value(a.choice));
    const bool list = dialect_ == DecisionsDialect::question_list;
    if (a.choice.empty()) {
      if (list) return R"({"name":")" + name + R"(","type":"predicate","probability":)" + p + "}";
      return "\"" + name + R"(":{"type":"noul","noul":)" + p + "}";
    }
    const double rest = options.size() > 1 ? (1 - a.p) / double(options.size() - 1) : 0;
    std::string probabilities;
    for (const std::string& o : options) {
      const std::string share = o != a.choice ? number(rest) : options.size() == 1 ? "1" : p;
      const std::string key = json::to_json(json::Value(o));
      probabilities +=
          (probabilities.empty() ? "" : ",") +
          (list ? R"({"value":)" + key + R"(,"probability":)" + share + "}" : key + ":" + share);
    }
    if (list)
      return R"({"name":")" + name + R"(","type":"choice","value":)" + value + R"(,"confidence":)" +
             p + R"(,"probabilities":[)" + probabilities + "]}";
    return "\"" + name + R"(":{"type":"choice","choice":)" + value + R"(,"probabilities":{)" +
           probabilities + R"(},"confidence":)" + p + "}";
  }

  DecisionsDialect dialect_;
  DecisionScript script_;
  std::string path_;
  core::ai::testing::FakeProvider fake_;
};

}  // namespace lumivane::testing
