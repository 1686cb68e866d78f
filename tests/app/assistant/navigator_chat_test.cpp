// The navigator through the chat commands: a scripted decisions service on 127.0.0.1 in
// both dialects, and a viewer that keeps a small state and answers the direct operations
// with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <span>
#include <string>

#include "app/ai/ai_setup_slot.h"
#include "app/assistant/assistant_slots.h"
#include "core/ai/setup/ai_config.h"
#include "tests/app/assistant/chat_fixture.h"
#include "tests/app/assistant/scripted_decisions.h"
#include "tests/core/assistant/dictation_probes.h"
#include "tests/core/assistant/dictation_table.h"
#include "tests/core/assistant/dictation_table_apart.h"
#include "tests/core/assistant/dictation_table_fourth.h"
#include "tests/core/assistant/dictation_table_third.h"

namespace lumivane::app {
namespace {

using testing::at;
using testing::Dialect;
using testing::json_of;
using testing::Script;
using testing::ScriptedDecisions;
using testing::Step;

// A viewer showing a 40-image CT series of a study with a second, 120-image series.
class FakeViewer {
 public:
  // Changes the state by the operation's name, then falls through to state(), so most operations
  // answer with the state after the change. A name this class does not handle, such as
  // capture_viewport, gives nullopt, which tells the caller that the viewer has no result of its
  // own for it.
  std::optional<std::string> result(const std::string& name, const json::Value& args) {
    std::lock_guard lock(mutex_);
    auto number = [&](std::string_view key) { return at(args, {key}).to_f64(); };
    if (name == "navigate_viewer_slice") {
      slice_ = number("slice");
    } else if (name == "step_viewer_slice") {
      const std::string& direction = at(args, {"direction"}).as_string();
      const double by = number("count");
      // Steps stay within 1 and the active series' count. From image 12 a "next" by 3 gives 15,
      // and a further one by 2 gives 17; at 39 of 40 a step by 3 would stop at 40.
      if (direction == "next") slice_ = std::min(count(), slice_ + by);
      if (direction == "previous") slice_ = std::max(1.0, slice_ - by);
      if (direction == "first") slice_ = 1;
      if (direction == "last") slice_ = count();
    } else if (name == "apply_viewer_preset") {
      // Only "lung" changes the window. Another preset leaves it as it was and still answers with
      // the state.
      if (at(args, {"preset"}).as_string() == "lung") window_ = {1500, -600};
    } else if (name == "select_viewer_series") {
      active_ = at(args, {"seriesId"}).as_string();
      // The position belongs to the series, so choosing one starts again at its first image: from
      // image 17 of 40 the viewer goes to image 1 of 120.
      slice_ = 1;
    } else if (name == "undo_viewer_annotations") {
      return R"({"ok":true})";
    } else if (name == "open_report") {
      // The raw string needs its own delimiter x: the text holds a closing parenthesis followed by
      // a quote, which would end a plain raw string early. The null template with two candidates
      // is what leads to the question "Which template" in the expected answer.
      return R"x({"template":null,"candidates":["CT chest","CT chest (lung nodule)"]})x";
    } else if (name == "add_report_observation") {
      // Answers with the image the observation was added at, not with the full state; the text in
      // the arguments is not looked at here.
      return json::to_json(json::Value(slice_)).insert(0, R"({"image":)") + "}";
    } else if (name != "get_viewer_state") {
      return std::nullopt;
    }
    return state();
  }

 private:
  // Must agree with the "images" numbers written out in state(): 40 for the first series, 120 for
  // whatever else is active.
  double count() const { return active_ == "study-1-series-1" ? 40 : 120; }
  // Reads the members without locking, because result() already holds mutex_ and a std::mutex must
  // not be locked twice by one thread. The active id is put in without escaping, so it has to be
  // an id that needs none.
  std::string state() const {
    auto n = [](double x) { return json::to_json(json::Value(x)); };
    return R"({"screen":"viewer","studies":[{"id":"st-1","name":"CT chest 2025",)"
           R"("series":[{"id":"study-1-series-1","modality":"CT","images":40},)"
           R"({"id":"study-1-series-2","modality":"CT","images":120}]}],"activeSeriesId":")" +
           active_ + R"(","image":{"slice":)" + n(slice_) + R"(,"count":)" + n(count()) +
           R"(,"windowWidth":)" + n(window_.first) + R"(,"windowCenter":)" + n(window_.second) +
           R"(},"report":{"template":null,"generated":false,"open":false,"observations":0}})";
  }

  // Guards the three members below. It is taken once, in result(); the private helpers rely on
  // that.
  std::mutex mutex_;
  // Counted from 1, like the image numbers in the messages and answers. A double, since the
  // arguments are read with to_f64() and the value goes back out as a JSON number.
  double slice_ = 1;
  std::pair<double, double> window_{400, 40};
  std::string active_ = "study-1-series-1";
};

// Encodes the text as a JSON string, so quotes in it would be escaped. The tests compare the
// result with the whole event, so key order and spacing must match exactly.
std::string answer_event(const std::string& delta) {
  return R"({"type":"text","delta":)" + json::to_json(json::Value(delta)) + "}";
}

// Each message maps question names to an answer and its probability; an empty choice marks a
// predicate, as for "compound". The numbers pick the path: operations at 0.86 and above with
// "compound" at 0.1 or less are carried out directly, 0.3 is too unsure, and 0.92 for "compound"
// sends a request to the loop although its operation has 0.8. The dictation tests also use the
// keys to tell which messages the router can answer by itself.
const Script kScript = {
    {"go to image 12",
     {{"operation", {"go_to_image", 0.93}},
      {"compound", {"", 0.04}},
      {"go_to_image_target", {"12", 0.97}}}},
    {"lung window",
     {{"operation", {"apply_preset", 0.9}},
      {"compound", {"", 0.02}},
      {"apply_preset_target", {"lung", 0.95}}}},
    {"three more images",
     {{"operation", {"forward_by", 0.88}},
      {"compound", {"", 0.1}},
      {"forward_by_target", {"3", 0.9}}}},
    {"next series",
     {{"operation", {"select_series", 0.86}},
      {"compound", {"", 0.03}},
      {"select_series_target", {"study-1-series-2", 0.8}}}},
    {"undo", {{"operation", {"undo", 0.97}}, {"compound", {"", 0.01}}}},
    {"open the report", {{"operation", {"open_report", 0.95}}, {"compound", {"", 0.01}}}},
    {"is this a nodule?", {{"operation", {"next_image", 0.3}}, {"compound", {"", 0.1}}}},
    {"what is this bright spot?",
     {{"operation", {"describe_image", 0.91}}, {"compound", {"", 0.05}}}},
    {"go to image 30 and zoom in",
     {{"operation", {"go_to_image", 0.8}},
      {"compound", {"", 0.92}},
      {"go_to_image_target", {"30", 0.9}}}},
};

// A test calls use() before its first turn, since decisions_ and loop_ are empty until then.
// Derived fixtures run under TEST_F, where GetParam() has no value, so they pass a fixed dialect.
class NavigatorChat : public ::testing::TestWithParam<Dialect> {
 protected:
  NavigatorChat() {
    chat_.answer_with([this](const std::string& name, const json::Value& args) {
      return viewer_.result(name, args);
    });
  }
  // The chat's model on a scripted provider, routed by the scripted decisions service.
  void use(Dialect dialect) {
    // Built in place and started by its constructor, so url() can be asked below. The service's
    // handler holds its this pointer, so the object must not move afterwards.
    decisions_.emplace(dialect, kScript);
    auto& endpoints = chat_.t.state().ai_setup->endpoints;
    chat_.set("AI_MODE", "cloud");
    // Both providers run the loop over the Responses API.
    loop_.emplace("/v1/responses", std::vector<Step>{{"responses_answer.sse"}});
    // The dialect decides the provider, its key and both addresses together. The model's address
    // and the decisions address are set as a pair; with just one of them redirected, the other
    // kind of request would not reach its scripted service.
    if (dialect == Dialect::question_list) {
      endpoints.api(::lumivane::ai::ProviderKind::openai) = loop_->url("/v1");
      endpoints.openai_decisions = decisions_->url();
      chat_.set("VELTRA_PROVIDER", "openai");
      chat_.set_secret("OPENAI_API_KEY", "sk-test");
    } else {
      endpoints.api(::lumivane::ai::ProviderKind::openrouter) = loop_->url("/v1");
      endpoints.openrouter_decisions = decisions_->url();
      chat_.set("VELTRA_PROVIDER", "openrouter");
      chat_.set_secret("OPENROUTER_API_KEY", "key-test");
    }
  }
  // The events of one turn, up to its "idle".
  std::vector<std::string> turn(const std::string& message) {
    // The chat's events pile up over all turns of a test. This mark is taken before sending, so
    // that the slice returned below starts at this turn's first event.
    const std::size_t before = chat_.chat().size();
    std::size_t idle = 0;
    // Counts the turns already ended, so the wait is for one more. In a third turn idle is 2 and
    // the wait is for the third "chat-idle"; waiting for the first would return at once with the
    // turn still running. Counting after the send could include this turn's own end.
    for (const auto& s : chat_.seen()) idle += s.name == "chat-idle";
    EXPECT_TRUE(chat_.send(message).ok);
    EXPECT_TRUE(chat_.wait_for("chat-idle", idle + 1));
    // One copy supplies both iterators of the slice, so they belong to the same vector.
    const std::vector<std::string> all = chat_.chat();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  // The text of a settled turn's one "text" event; fails unless the turn was answered
  // directly: "deciding" when the router was asked, the route, the tool's two events, the
  // text, "done".
  std::string direct_answer(const std::string& message, const std::string& tool, bool routed) {
    const std::size_t calls = chat_.tool_names().size();
    std::vector<std::string> events = turn(message);
    // Dropping "deciding" brings routed and local turns to the same six positions, so the checks
    // below serve both.
    if (routed) {
      EXPECT_EQ(events.at(0), R"({"type":"deciding"})") << message;
      events.erase(events.begin());
    }
    EXPECT_EQ(events.size(), 6u) << message;
    // EXPECT_EQ does not end the function, so this return keeps the fixed indexes in range. The
    // empty string then fails the caller's comparison as well.
    if (events.size() != 6u) return {};
    EXPECT_NE(events[0].find(R"("type":"route","route":"action")"), std::string::npos) << events[0];
    EXPECT_NE(events[1].find(R"("name":")" + tool + R"(","title")"), std::string::npos)
        << events[1];
    EXPECT_NE(events[2].find(R"("status":"done")"), std::string::npos) << events[2];
    EXPECT_EQ(events[4], R"({"type":"done"})");
    EXPECT_EQ(events[5], "idle");
    const std::vector<std::string> names = chat_.tool_names();
    EXPECT_EQ(names.back(), tool);
    // The last name proves something about this turn only if the list has grown. "two more"
    // follows "three more images" with the same tool, so without this check the earlier call could
    // pass for the new one.
    EXPECT_GT(names.size(), calls);
    return events[3];
  }

  // Declared before chat_, whose callback refers to it: members are destroyed in reverse order, so
  // the viewer outlives the chat.
  FakeViewer viewer_;
  testing::ChatApp chat_;
  std::optional<ScriptedDecisions> decisions_;
  std::optional<testing::ScriptedProvider> loop_;
};

TEST_P(NavigatorChat, DirectOperationsAnswerWithTheirSentences) {
  use(GetParam());
  struct Row {
    std::string message, tool, answer;
  };
  // The order matters, because the viewer keeps its state between rows: 12, then 15 after three
  // more, then 17 after two more. The series is changed after these, since that resets the image
  // and makes the count 120.
  const Row rows[] = {
      {"go to image 12", "navigate_viewer_slice", "Image 12 of 40."},
      {"lung window", "apply_viewer_preset", "Lung window (1500 / -600)."},
      {"three more images", "step_viewer_slice", "Image 15 of 40."},
      // The last step repeated here, without the decisions service.
      {"two more", "step_viewer_slice", "Image 17 of 40."},
      {"next series", "select_viewer_series", "Showing series 2 of the CT chest 2025: CT, 120 images."},
      {"undo", "undo_viewer_annotations", "Undone."},
      {"open the report", "open_report",
       "Report open. Which template: CT chest; CT chest (lung nodule)?"},
      {"Add this to the report: 5 mm nodule right lower lobe", "add_report_observation",
       "Added to the observations (1)."},
  };
  for (const Row& row : rows) {
    const std::size_t asked = decisions_->count();
    // These two are understood without the router, so they must add no request to the decisions
    // service and show no "deciding" event; each of the others adds exactly one.
    const bool local = row.message == "two more" || row.message.starts_with("Add this");
    EXPECT_EQ(direct_answer(row.message, row.tool, !local), answer_event(row.answer))
        << row.message;
    EXPECT_EQ(decisions_->count() - asked, local ? 0u : 1u) << row.message;
  }
  EXPECT_EQ(loop_->count(), 0u);
  const std::vector<std::string> first = decisions_->asked().at(0);
  // An ASSERT, since the two lines below index into the list. More names may follow these two,
  // such as the questions about an operation's target.
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], "operation");
  EXPECT_EQ(first[1], "compound");

  // The dictation's text reached the viewer as the observation.
  std::lock_guard lock(chat_.t.state().assistant->conversation_mutex);
  const auto& conversation = chat_.t.state().assistant->conversation;
  // Direct answers are kept in the conversation like the model's: one exchange per row, local ones
  // included, with the answer's sentence as the last item.
  EXPECT_EQ(conversation.exchanges, std::size(rows));
  EXPECT_EQ(json::to_json(conversation.items.back()),
            R"({"role":"assistant","content":"Added to the observations (1)."})");
}

TEST_P(NavigatorChat, ALowConfidenceOrCompoundRequestGoesToTheLoop) {
  use(GetParam());
  // Two different reasons for the same route: the first has an operation at just 0.3, the second a
  // clear operation and target but "compound" at 0.92.
  for (const std::string message : {"is this a nodule?", "go to image 30 and zoom in"}) {
    const std::size_t asked = loop_->count();
    const std::vector<std::string> events = turn(message);
    ASSERT_GE(events.size(), 3u) << message;
    EXPECT_EQ(events[0], R"({"type":"deciding"})");
    EXPECT_NE(events[1].find(R"("route":"veltra")"), std::string::npos) << events[1];
    EXPECT_EQ(events.back(), "idle");
    EXPECT_EQ(loop_->count(), asked + 1) << message;
  }
  // Only the state was asked of the viewer; nothing was moved.
  for (const std::string& name : chat_.tool_names()) EXPECT_EQ(name, "get_viewer_state");
}

TEST_P(NavigatorChat, ADescribeRouteGivesTheLoopTheCapture) {
  use(GetParam());
  const std::string message = "what is this bright spot?";
  const std::vector<std::string> events = turn(message);
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events[0], R"({"type":"deciding"})");
  // The confidence is the script's probability for "describe_image", passed on unchanged.
  EXPECT_NE(events[1].find(R"("type":"route","route":"describe","confidence":0.91)"),
            std::string::npos)
      << events[1];
  // The capture shows as two events with the same id, first running and then done, before any text
  // from the loop.
  EXPECT_NE(events[2].find(R"("id":"nav_capture","name":"capture_viewport")"), std::string::npos)
      << events[2];
  EXPECT_NE(events[2].find(R"("status":"running")"), std::string::npos) << events[2];
  EXPECT_NE(events[3].find(R"("id":"nav_capture","name":"capture_viewport")"), std::string::npos)
      << events[3];
  EXPECT_NE(events[3].find(R"("status":"done")"), std::string::npos) << events[3];
  // Then the loop's own answer.
  EXPECT_NE(events[4].find(R"("type":"text")"), std::string::npos) << events[4];
  EXPECT_EQ(events[events.size() - 2], R"({"type":"done"})");
  EXPECT_EQ(events.back(), "idle");
  EXPECT_EQ(chat_.tool_names(), (std::vector<std::string>{"get_viewer_state", "capture_viewport"}));

  // The loop's user item holds the message with the note and the capture as a picture.
  ASSERT_EQ(loop_->count(), 1u);
  const json::Value body = loop_->bodies().at(0);
  const json::Value& input = at(body, {"input"});
  ASSERT_EQ(input.as_array().size(), 1u);
  // Compares the whole item, so the order of the parts counts: text first, then the picture. The
  // note follows the message after a blank line, and to_json escapes those line breaks as they are
  // in the request.
  EXPECT_EQ(
      json::to_json(input.as_array()[0]),
      R"({"role":"user","content":[{"type":"input_text","text":)" +
          json::to_json(json::Value(message + "\n\nThe currently displayed image is attached.")) +
          R"(},{"type":"input_image","image_url":"data:image/png;base64,)" + testing::kCapturePng +
          R"(","detail":"auto"}]})");
}

// A model on 127.0.0.1 that records a dictation as the assistant's prompt asks: a message
// it knows for one is answered with one `add_report_observation` call in the reader's
// words, then a short text; any other message with the text alone.
class RecordingModel {
 public:
  // Stores the dictations before the server starts, so the handler can read them without a lock.
  // The handler holds this, so the object has to stay where it was built.
  explicit RecordingModel(std::map<std::string, std::string, std::less<>> dictations)
      : dictations_(std::move(dictations)) {
    fake_.post("/v1/responses", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(answer(json_of(req.body)), "text/event-stream");
    });
    fake_.start();
  }
  std::string url() const { return fake_.url("/v1"); }
  std::size_t count() const { return fake_.count(); }

 private:
  static std::string last_user_text(const json::Array& input) {
    // Searches from the end, so that the newest user message is found ahead of earlier ones. Items
    // without a string role are passed over.
    for (auto item = input.rbegin(); item != input.rend(); ++item) {
      if (item->kind() != json::Value::Kind::object ||
          at(*item, {"role"}).kind() != json::Value::Kind::string ||
          at(*item, {"role"}).as_string() != "user")
        continue;
      const json::Value& content = at(*item, {"content"});
      // Content is either a plain string or a list of parts; in a list the first part holds the
      // text.
      if (content.kind() == json::Value::Kind::string) return content.as_string();
      return at(content.as_array().at(0), {"text"}).as_string();
    }
    return {};
  }
  std::string answer(const json::Value& body) const {
    const json::Array& input = at(body, {"input"}).as_array();
    // The request that follows the tool call still has the dictation as its last user message.
    // Without this check it would be answered with the same call again instead of the closing
    // text. A dictation therefore takes two requests, any other message one.
    const bool after_call =
        !input.empty() && input.back().kind() == json::Value::Kind::object &&
        json::to_json(input.back()).find("function_call_output") != std::string::npos;
    const auto found = dictations_.find(last_user_text(input));
    if (after_call || found == dictations_.end())
      return testing::chat_stream("responses_answer.sse");
    json::Object arguments;
    arguments.insert_or_assign("text", json::Value(found->second));
    // Encoded twice, because the arguments travel as a JSON string that itself holds JSON:
    // {"text":"a"} becomes "{\"text\":\"a\"}".
    const std::string quoted = json::to_json(json::Value(json::to_json(json::Value(arguments))));
    // Starts from a recorded stream that calls get_viewer_state with empty arguments and swaps in
    // the name and the arguments. Each search goes on after the inserted text, so the reader's
    // words are not searched for the same pattern.
    std::string stream = testing::chat_stream("responses_one_call.sse");
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{R"("name":"get_viewer_state")",
                                              R"("name":"add_report_observation")"},
          {R"("delta":"{}")", R"("delta":)" + quoted},
          {R"("arguments":"{}")", R"("arguments":)" + quoted}})
      for (std::size_t pos = stream.find(from); pos != std::string::npos;
           pos = stream.find(from, pos + to.size()))
        stream.replace(pos, from.size(), to);
    return stream;
  }

  core::ai::testing::FakeProvider fake_;
  std::map<std::string, std::string, std::less<>> dictations_;
};

// The dictation tables through the chat. A dictation is recorded with its words: at once by
// the rule, without the decisions service, for at least 95 % of them; the rest by the model
// through its tool. Every other message records nothing and goes on to the router and the
// model like any message. A disputed row records what its entry says, by the rule.
class NavigatorDictation : public NavigatorChat {
 protected:
  void expect_table_holds(std::span<const core::assistant::testing::DictationRow> table,
                          std::span<const core::assistant::testing::DisputedRow> disputed = {}) {
    using core::assistant::testing::DisputedRow;
    using core::assistant::testing::Said;
    use(Dialect::question_list);
    std::map<std::string, std::string, std::less<>> dictations;
    for (const auto& row : table)
      if (!row.finding.empty()) dictations.emplace(row.message, row.finding);
    model_.emplace(std::move(dictations));
    // Replaces the address that use() set, so requests go to model_ and the counts below are taken
    // there, not from loop_. It has to come after use().
    chat_.t.state().ai_setup->endpoints.api(::lumivane::ai::ProviderKind::openai) = model_->url();
    std::size_t turns = 0, dictated = 0, by_rule = 0;
    for (const auto& row : table) {
      // A fresh conversation before this one fills up.
      if (++turns % 20 == 0) {
        ASSERT_TRUE(chat_.t.call("chat_clear").ok);
      }
      const std::string message(row.message);
      const std::size_t asked = decisions_->count(), looped = model_->count();
      const std::size_t called = chat_.calls().size();
      const std::vector<std::string> events = turn(message);
      std::vector<json::Value> added;
      const std::vector<json::Value> calls = chat_.calls();
      for (std::size_t i = called; i < calls.size(); ++i)
        if (at(calls[i], {"name"}).as_string() == "add_report_observation")
          added.push_back(calls[i]);
      const auto dispute = std::ranges::find(disputed, row.message, &DisputedRow::message);
      // A disputed row's entry takes the place of the table's finding; an empty finding means that
      // nothing may be recorded.
      const std::string_view finding = dispute != disputed.end() ? dispute->recorded : row.finding;
      // No new decisions request during the turn means that the rule settled the message by
      // itself.
      const bool ruled = decisions_->count() == asked;
      dictated += row.said == Said::dictation;
      if (finding.empty()) {
        // The streamed part is evaluated only when the expectation fails, so at(0) is not reached
        // on an empty list.
        EXPECT_TRUE(added.empty()) << message << " added " << json::to_json(added.at(0));
        EXPECT_FALSE(ruled) << message;
        // The router answers what its script knows ("open the report"); the model the rest.
        EXPECT_EQ(model_->count(), looped + (kScript.contains(message) ? 0 : 1)) << message;
      } else {
        EXPECT_EQ(added.size(), 1u) << message;
        // The row stays in dictated if it was counted there but does not reach by_rule, so it also
        // lowers the share checked at the end.
        if (added.size() != 1u) continue;
        EXPECT_EQ(at(added[0], {"args", "text"}).as_string(), finding) << message;
        // The rule records at once; the model with its tool, then answers.
        EXPECT_EQ(model_->count(), looped + (ruled ? 0 : 2)) << message;
        if (ruled)
          EXPECT_NE(events.at(events.size() - 3).find("Added to the observations"),
                    std::string::npos)
              << message;
        if (dispute != disputed.end()) EXPECT_TRUE(ruled) << message;
        EXPECT_FALSE(ruled && (row.said == Said::model || row.said == Said::unclear)) << message;
        by_rule += ruled && row.said == Said::dictation;
      }
      EXPECT_EQ(events.back(), "idle") << message;
    }
    // Whole numbers avoid rounding: of 40 dictations 38 pass (3800 against 3800) and 37 do not
    // (3700). Rows of another kind count on neither side.
    EXPECT_GE(by_rule * 100, dictated * 95) << by_rule << " of " << dictated;
  }

  std::optional<RecordingModel> model_;
};

TEST_F(NavigatorDictation, OnlyDictationsAddTheirWordsToTheReport) {
  expect_table_holds(core::assistant::testing::kDictationTable);
}

TEST_F(NavigatorDictation, TheTableWrittenApartHoldsToo) {
  expect_table_holds(core::assistant::testing::kDictationTableApart,
                     core::assistant::testing::kDisputedApart);
}

TEST_F(NavigatorDictation, TheThirdTableWrittenApartHoldsToo) {
  expect_table_holds(core::assistant::testing::dictation_table_third(),
                     core::assistant::testing::kDisputedThird);
}

TEST_F(NavigatorDictation, TheFourthTableWrittenApartHoldsToo) {
  expect_table_holds(core::assistant::testing::dictation_table_fourth());
}

// Messages once read wrong: those that are no dictation reach the model unrecorded, and
// each dictation is recorded with the reader's words.
TEST_F(NavigatorDictation, MessagesOnceReadWrongAreReadRight) {
  expect_table_holds(core::assistant::testing::kDictationProbes);
}

// A condition asks for nothing to be recorded now: the model reads it, with its words.
TEST_F(NavigatorDictation, AConditionGoesToTheModelUnrecorded) {
  use(Dialect::question_list);
  for (const std::string message :
       {"if it grows, add that to the report", "add that to the report if it grows",
        "if confirmed, add that to the report"}) {
    const std::size_t looped = loop_->count(), called = chat_.calls().size();
    const std::vector<std::string> events = turn(message);
    ASSERT_EQ(loop_->count(), looped + 1) << message;
    // Looks for the message in its encoded form with the quotes around it, so it must appear as a
    // complete string, neither shortened nor added to.
    EXPECT_NE(json::to_json(loop_->bodies().back()).find(json::to_json(json::Value(message))),
              std::string::npos)
        << message;
    const std::vector<json::Value> calls = chat_.calls();
    for (std::size_t i = called; i < calls.size(); ++i)
      EXPECT_NE(at(calls[i], {"name"}).as_string(), "add_report_observation") << message;
    EXPECT_EQ(events.back(), "idle") << message;
  }
}

INSTANTIATE_TEST_SUITE_P(BothDialects, NavigatorChat,
                         ::testing::Values(Dialect::question_list, Dialect::question_map),
                         [](const auto& p) {
                           return p.param == Dialect::question_list ? "QuestionList"
                                                                    : "QuestionMap";
                         });

class NavigatorFailures : public NavigatorChat {};

TEST_F(NavigatorFailures, ARouterFailureFallsBackToTheLoopSilently) {
  use(Dialect::question_list);
  // Set after use(), which writes the same field. Nothing is expected to listen on this port, so
  // the router's request fails.
  chat_.t.state().ai_setup->endpoints.openai_decisions = "http://127.0.0.1:1/v1/decisions";
  const std::vector<std::string> events = turn("go to image 12");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], R"({"type":"deciding"})");
  for (const std::string& e : events) {
    EXPECT_EQ(e.find(R"("type":"route")"), std::string::npos) << e;
    EXPECT_EQ(e.find(R"("type":"error")"), std::string::npos) << e;
  }
  EXPECT_EQ(events[events.size() - 2], R"({"type":"done"})");
  EXPECT_EQ(loop_->count(), 1u);
}

TEST_F(NavigatorFailures, AStopDuringRoutingEndsTheTurnAsStopped) {
  use(Dialect::question_map);
  // Set before sending, so the service keeps the request waiting. turn() cannot be used here,
  // since it returns only once the turn has ended.
  decisions_->held = true;
  std::size_t idle = 0;
  for (const auto& s : chat_.seen()) idle += s.name == "chat-idle";
  ASSERT_TRUE(chat_.send("go to image 12").ok);
  // The request is held at the service until the stop; a slow machine may take a while to
  // send it.
  for (int i = 0; i < 3000 && decisions_->waiting == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Shows that the request is at the service, so the stop below falls within routing and not
  // before it.
  ASSERT_EQ(decisions_->waiting, 1);
  ASSERT_TRUE(chat_.t.call("chat_stop").ok);
  const bool ended = chat_.wait_for("chat-idle", idle + 1);
  // Released before the ASSERT, which may leave the test: the handler's wait then ends within
  // about 10 ms instead of running to its 10 s limit.
  decisions_->held = false;
  ASSERT_TRUE(ended);
  EXPECT_EQ(chat_.chat(),
            (std::vector<std::string>{R"({"type":"deciding"})",
                                      R"({"type":"error","message":"The response was stopped."})",
                                      "idle"}));
  EXPECT_EQ(loop_->count(), 0u);
  // The state is fetched before the router is asked, so that one call remains; no navigation
  // followed the stop.
  EXPECT_EQ(chat_.tool_names(), (std::vector<std::string>{"get_viewer_state"}));
}

}  // namespace
}  // namespace lumivane::app
