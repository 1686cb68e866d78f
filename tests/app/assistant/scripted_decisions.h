#pragma once

// A decisions service on 127.0.0.1 that answers each question by its name from a script
// keyed by the request's message (the router's) or goal (the search's), in the
// question-list dialect (OpenAI's endpoint, which takes images) or the question-map
// dialect (OpenRouter's, which the credits gateway also speaks). A question asked again
// takes the script's next answer, the last one for every later time. The back-end tests
// hold it in process; scripted_decisions_server serves it to the page's tests.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ai/json_access.h"
#include "protocol/json/json.h"
#include "tests/core/ai/fake_provider.h"

namespace lumivane::app::testing {

// A choice answer, or a predicate's probability when `choice` is empty. The chosen option
// takes `p`; the options named in `others` take theirs and the rest share what is left
// evenly (a lone option takes all).
struct Answer {
  std::string choice;
  double p = 0;
  std::vector<std::pair<std::string, double>> others = {};
};

struct Answers {
  Answers(std::string choice, double p) : seq{{std::move(choice), p}} {}
  Answers(std::initializer_list<Answer> answers) : seq(answers) {}
  std::vector<Answer> seq;
};

using Script = std::map<std::string, std::map<std::string, Answers>, std::less<>>;

enum class Dialect { question_list, question_map };

// A script from its JSON form: {"message": {"question": ["choice", p] or p}}.
inline std::optional<Script> decision_script_from_json(const json::Value& value) {
  if (value.kind() != json::Value::Kind::object) return std::nullopt;
  Script script;
  for (const json::Member& message : value.as_object()) {
    if (message.value.kind() != json::Value::Kind::object) return std::nullopt;
    auto& answers = script[message.key];
    for (const json::Member& question : message.value.as_object()) {
      const json::Value& a = question.value;
      if (a.is_number()) {
        answers.insert_or_assign(question.key, Answers("", a.to_f64()));
      } else if (a.kind() == json::Value::Kind::array && a.as_array().size() == 2 &&
                 a.as_array()[0].kind() == json::Value::Kind::string &&
                 a.as_array()[1].is_number()) {
        answers.insert_or_assign(question.key,
                                 Answers(a.as_array()[0].as_string(), a.as_array()[1].to_f64()));
      } else {
        return std::nullopt;
      }
    }
  }
  return script;
}

// What one request carried.
struct Asked {
  std::vector<std::string> questions;  // names, in the order sent
  json::Value state;                   // the context
  std::vector<std::string> labels;     // the images' labels, question-list dialect only
  std::vector<std::string> images;     // their URLs
  json::Value body;
};

class ScriptedDecisions {
 public:
  // `path` defaults to the dialect's own endpoint path.
  ScriptedDecisions(Dialect dialect, Script script, std::string path = {})
      : dialect_(dialect), script_(std::move(script)), path_(std::move(path)) {
    if (path_.empty())
      path_ = dialect_ == Dialect::question_list ? "/v1/decisions" : "/api/alpha/decisions";
    fake_.post(path_,
               [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    fake_.start();
  }
  std::string url() { return fake_.url(path_); }
  std::size_t count() const { return fake_.count(); }
  // The question names of each request, in the order sent.
  std::vector<std::vector<std::string>> asked() const {
    std::vector<std::vector<std::string>> out;
    for (const Asked& a : requests()) out.push_back(a.questions);
    return out;
  }
  std::vector<Asked> requests() const {
    std::vector<Asked> out;
    for (const auto& r : fake_.requests()) out.push_back(read(json_of(r.body)));
    return out;
  }
  // While held, answers wait (up to 10 s); with `hold_from` at n, only the answers to the
  // n-th request and later.
  std::atomic<bool> held{false};
  std::atomic<std::size_t> hold_from{0};
  // Requests that have reached the service while held.
  std::atomic<int> waiting{0};

 private:
  static json::Value json_of(std::string_view text) {
    auto value = json::parse(text);
    return value ? std::move(*value) : json::Value();
  }
  static const json::Value& at(const json::Value& value,
                               std::initializer_list<std::string_view> path) {
    static const json::Value none;
    const json::Value* v = &value;
    for (std::string_view key : path) {
      v = core::ai::member(*v, key);
      if (v == nullptr) return none;
    }
    return *v;
  }
  Asked read(const json::Value& body) const {
    Asked a;
    a.body = body;
    for (auto& [name, options] : questions(body)) a.questions.push_back(name);
    if (dialect_ == Dialect::question_map) {
      a.state = at(body, {"state"});
      return a;
    }
    const json::Value& input = at(body, {"input"});
    if (input.kind() == json::Value::Kind::string) {
      a.state = json_of(input.as_string());
      return a;
    }
    // One user message: the state's text, then each image's label and the image.
    const json::Array& parts = at(input.as_array().at(0), {"content"}).as_array();
    a.state = json_of(at(parts.at(0), {"text"}).as_string());
    for (std::size_t i = 1; i + 1 < parts.size(); i += 2) {
      a.labels.push_back(at(parts[i], {"text"}).as_string());
      a.images.push_back(at(parts[i + 1], {"image_url"}).as_string());
    }
    return a;
  }
  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::size_t index = received_++;
    if (held && index >= hold_from) {
      ++waiting;
      for (int i = 0; i < 1000 && held; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      --waiting;
    }
    const json::Value body = json_of(req.body);
    const Asked asked = read(body);
    const json::Value& key = at(asked.state, {"message"}).is_null() ? at(asked.state, {"goal"})
                                                                    : at(asked.state, {"message"});
    const bool list = dialect_ == Dialect::question_list;
    std::string answers;
    std::lock_guard lock(mutex_);
    const auto script =
        key.kind() == json::Value::Kind::string ? script_.find(key.as_string()) : script_.end();
    for (const auto& [name, options] : questions(body)) {
      if (script == script_.end()) break;
      const auto given = script->second.find(name);
      if (given == script->second.end()) continue;
      std::size_t& turn = turns_[script->first + "/" + name];
      const Answer& a = given->second.seq.at(std::min(turn++, given->second.seq.size() - 1));
      answers += (answers.empty() ? "" : ",") + entry(name, options, a);
    }
    res.set_content(R"({"model":"olvo-1","answers":)" + std::string(list ? "[" : "{") + answers +
                        (list ? "]" : "}") + "}",
                    "application/json");
  }
  // Each question's name with its options (none for a predicate).
  std::vector<std::pair<std::string, std::vector<std::string>>> questions(
      const json::Value& body) const {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    const json::Value& questions = at(body, {"questions"});
    if (dialect_ == Dialect::question_list) {
      for (const json::Value& q : questions.as_array()) {
        std::vector<std::string> options;
        if (const json::Value& choices = at(q, {"choices"});
            choices.kind() == json::Value::Kind::array)
          for (const json::Value& c : choices.as_array())
            options.push_back(at(c, {"value"}).as_string());
        out.emplace_back(at(q, {"name"}).as_string(), std::move(options));
      }
    } else {
      for (const json::Member& m : questions.as_object()) {
        std::vector<std::string> options;
        if (const json::Value& criteria = at(m.value, {"criteria"});
            criteria.kind() == json::Value::Kind::object)
          for (const json::Member& c : criteria.as_object()) options.push_back(c.key);
        out.emplace_back(m.key, std::move(options));
      }
    }
    return out;
  }
  std::string entry(const std::string& name, const std::vector<std::string>& options,
                    const Answer& a) const {
    auto number = [](double x) { return json::to_json(json::Value(x)); };
    const std::string p = number(a.p);
    const std::string value = json::to_json(json::Value(a.choice));
    const bool list = dialect_ == Dialect::question_list;
    if (a.choice.empty()) {
      if (list) return R"({"name":")" + name + R"(","type":"predicate","probability":)" + p + "}";
      return "\"" + name + R"(":{"type":"noul","noul":)" + p + "}";
    }
    double left = 1 - a.p;
    for (const auto& [o, q] : a.others) left -= q;
    const std::size_t rest = options.size() - 1 - a.others.size();
    std::string probabilities;
    for (const std::string& o : options) {
      std::string share = options.size() == 1 ? "1"
                          : o == a.choice     ? p
                                              : number(rest ? left / double(rest) : 0);
      for (const auto& [named, q] : a.others)
        if (o == named) share = number(q);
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

  Dialect dialect_;
  Script script_;
  std::string path_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> turns_;
  std::atomic<std::size_t> received_{0};
  core::ai::testing::FakeProvider fake_;
};

}  // namespace lumivane::app::testing
