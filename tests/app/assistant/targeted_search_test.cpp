// The targeted search through the chat commands: a decisions service on 127.0.0.1 in the
// question-list dialect (it takes the thumbnails), the assistant's model on a Responses
// server on 127.0.0.1 (the per-image reviews in the `frame_review` form, the streamed
// answer), and a viewer with a 40-image series whose lesion lies on images 22 to 25.

#include <gtest/gtest.h>

#include <set>

#include "app/ai/ai_setup_slot.h"
#include "app/assistant/assistant_slots.h"
#include "protocol/text/base64.h"
#include "tests/app/assistant/chat_fixture.h"
#include "tests/app/assistant/scripted_decisions.h"
#include "tests/support/scoped_env.h"

namespace lumivane::app {
namespace {

using testing::Answers;
using testing::at;
using testing::Dialect;
using testing::json_of;
using testing::ScriptedDecisions;

// Doubles as the key of the decisions scripts below, so the message a test sends has to be exactly
// this text for the scripted answers to apply.
const std::string kGoal = "find the liver lesion";
const std::string kSeries = "study-1-series-1";
const std::string kOtherSeries = "study-2-series-1";

// A viewer showing one 40-image series, from image `slice`; the user may leave it for the
// library. A second study with a 20-image MR and a 120-image CT may be loaded beside it.
class SearchViewer {
 public:
  // The start image matters to tests that never navigate: a review made at once is of this image,
  // so starting at 23 yields a lesion and starting at 1 does not.
  explicit SearchViewer(std::string modality, double slice = 1)
      : modality_(std::move(modality)), slice_(slice) {}

  // Such a move still answers with the viewer's state rather than an error, so the image number in
  // that answer is the one sign that nothing moved.
  std::set<double> unreachable;  // images a navigation does not reach
  bool leave_on_first_move = false;
  bool other_study = false;

  // Answers one viewer tool call by name. Each call that is handled returns JSON text with the
  // state after the change, except a new annotation, which returns its id. The lock covers the
  // whole call, so a test reading marks() from its own thread does not see a half-made change.
  std::optional<std::string> result(const std::string& name, const json::Value& args) {
    std::lock_guard lock(mutex_);
    if (name == "navigate_viewer_slice") {
      if (!unreachable.contains(at(args, {"slice"}).to_f64()))
        slice_ = at(args, {"slice"}).to_f64();
      moved();
    } else if (name == "apply_viewer_preset") {
      // Other presets are accepted but leave the window as it was. The change from 350 / 40 to 400
      // / 50 is what lets a test see that the triage ran after the preset.
      if (at(args, {"preset"}).as_string() == "abdomen") window_ = {400, 50};
      moved();
    } else if (name == "capture_series_overview") {
      return overview(std::size_t(at(args, {"count"}).to_f64()));
    } else if (name == "capture_viewport") {
      // The capture id is made from the image on screen, for example cap-23 for image 23. A mark
      // carries its capture id, so the tests can tell from it which image the mark was placed on.
      return R"({"captureId":"cap-)" + std::to_string(int(slice_)) +
             R"(","capturedAt":"2026-01-05T10:20Z","view":)" + state() + "}";
    } else if (name == "create_viewer_annotation") {
      // The mark is stored before its id is built, so the first one is agent-1.
      marks_.push_back(args);
      return R"({"id":"agent-)" + std::to_string(marks_.size()) + R"("})";
    } else if (name != "get_viewer_state") {
      // A series change ends here too: it has no branch above, so the active series stays
      // study-1-series-1 even after select_viewer_series was called.
      return std::nullopt;
    }
    return state();
  }
  std::vector<json::Value> marks() {
    std::lock_guard lock(mutex_);
    return marks_;
  }

 private:
  // Goes through the JSON writer because std::to_string would spell a double with six decimals, as
  // in 23.000000.
  static std::string n(double x) { return json::to_json(json::Value(x)); }
  // Runs after navigations and presets alike, so in a CT search the preset is already enough to
  // leave the viewer. Nothing sets the screen back.
  void moved() {
    if (leave_on_first_move) screen_ = "library";
  }
  // Takes no lock itself: result() calls it with mutex_ held, and locking a std::mutex twice on
  // one thread is undefined.
  std::string state() const {
    return R"({"screen":")" + screen_ +
           R"(","studies":[{"id":"study-1","name":"Abdomen 2025","series":[{"id":")" + kSeries +
           R"(","modality":")" + modality_ + R"(","images":40}]})" +
           (other_study ? R"(,{"id":"study-2","name":"Chest 2024","series":[{"id":")" +
                              kOtherSeries + R"(","modality":"MR","images":20},)" +
                              R"({"id":"study-2-series-2","modality":"CT","images":120}]})"
                        : "") +
           R"(],"activeSeriesId":")" + kSeries + R"(","image":{"slice":)" + n(slice_) +
           R"(,"count":40,"windowWidth":)" + n(window_.first) + R"(,"windowCenter":)" +
           n(window_.second) + "}}";
  }
  // Evenly spread thumbnails, each a JPEG's first bytes and its image number.
  std::string overview(std::size_t count) const {
    std::string frames;
    for (std::size_t i = 0; i < count; ++i) {
      // Spreads the thumbnails over images 1 to 40, rounding to the nearest by adding half the
      // divisor. With count 5 the images are 1, 11, 21, 30 and 40; with count 40 each image comes
      // once. A count of 1 is taken apart because the divisor would be zero.
      const std::size_t image = count == 1 ? 1 : 1 + (i * 39 + (count - 1) / 2) / (count - 1);
      // The first three bytes encode to /9j/ in base64, which the triage test looks for in the
      // image URLs. The space after the last escape also ends it, since a hex escape takes in as
      // many hex digits as follow.
      const std::string jpeg = "\xff\xd8\xff\xe0 image " + std::to_string(image);
      frames +=
          (i ? "," : "") + std::string(R"({"slice":)") + std::to_string(image) + R"(,"data":")" +
          text::encode_base64({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()}) +
          "\"}";
    }
    return R"({"frames":[)" + frames + R"(],"window":{"width":)" + n(window_.first) +
           R"(,"center":)" + n(window_.second) + R"(},"view":)" + state() + "}";
  }

  // Guards the members below. The public switches above are set by the tests without it, so they
  // have to be set before the message is sent.
  std::mutex mutex_;
  std::string modality_;
  std::string screen_ = "viewer";
  double slice_;
  // Width, then center.
  std::pair<double, double> window_{350, 40};
  std::vector<json::Value> marks_;
};

// The assistant's model: a review in the `frame_review` form for each image (a bright
// lesion with one arrow on images 22 to 25, nothing elsewhere), and the streamed answer.
class ScriptedModel {
 public:
  // One path serves both kinds of request. The handler captures this and runs on the server's side
  // while the test goes on, which is why the switches it reads are atomics.
  ScriptedModel() {
    fake_.post("/v1/responses", [this](const httplib::Request& req, httplib::Response& res) {
      const json::Value body = testing::json_of(req.body);
      // A named output format marks a review, which gets a JSON reply built from the request. A
      // request without one is for the final answer and gets a recorded event stream, the same
      // whatever the search found.
      if (at(body, {"text", "format", "name"}).kind() == json::Value::Kind::string) {
        wait_while(hold_reviews);
        res.set_content(review_reply(body), "application/json");
        return;
      }
      wait_while(hold_answer);
      res.set_content(testing::chat_stream("responses_search_answer.sse"), "text/event-stream");
    });
    fake_.start();
  }
  std::string url() { return fake_.url("/v1"); }
  // Bodies in the order the fake recorded them, so in a full search the reviews come first and the
  // request for the answer last.
  std::vector<json::Value> bodies() const {
    std::vector<json::Value> out;
    for (const auto& r : fake_.requests()) out.push_back(testing::json_of(r.body));
    return out;
  }
  // While held, the reviews' or the answer's replies wait (up to 10 s).
  std::atomic<bool> hold_reviews{false};
  std::atomic<bool> hold_answer{false};
  std::atomic<int> waiting{0};  // replies held right now

 private:
  // Takes the switch by reference so that each 10 ms round reads it afresh and a release is seen
  // within one round. After 1000 rounds the reply goes out even if the switch is still on, so a
  // failed test cannot hang here.
  void wait_while(const std::atomic<bool>& held) {
    if (!held) return;
    ++waiting;
    for (int i = 0; i < 1000 && held; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    --waiting;
  }
  // Reads the image number from the request itself, so the verdict follows the image the search
  // really sent and not the order of the reviews. The context is JSON inside the text of the first
  // content part of the first input item.
  static std::string review_reply(const json::Value& body) {
    const json::Value& content = at(body, {"input"}).as_array().at(0);
    const json::Value context =
        testing::json_of(at(at(content, {"content"}).as_array().at(0), {"text"}).as_string());
    const std::string image = at(context, {"image"}).as_string();
    // The field is a string; std::stoi takes its leading digits, ignores what follows them and
    // throws when there are none.
    const int number = std::stoi(image);
    const bool lesion = number >= 22 && number <= 25;
    // The label holds markup and the image number on purpose: a test compares it character for
    // character with the label of the placed mark, so any escaping or stripping on the way would
    // show.
    const std::string answer =
        lesion ? R"({"relevance":0.9,"summary":"A bright round lesion in the right liver lobe.",)"
                 R"("findings":[{"description":"hyperdense lesion","location":"right lobe",)"
                 R"("confidence":"high"}],"marks":[{"kind":"arrow","label":"lesion <b>)" +
                     std::to_string(number) +
                     R"(</b>","points":[[0.6,0.4],[0.8,0.2]]}],"next":"none"})"
               : R"({"relevance":0.1,"summary":"No lesion on this image.","findings":[],)"
                 R"("marks":[],"next":"images 22 to 25"})";
    // The verdict is JSON carried as a string inside JSON. Passing it through the writer escapes
    // its quotes, which pasting it into the literal below would not.
    json::Object text_part;
    text_part.insert_or_assign("type", json::Value("output_text"));
    text_part.insert_or_assign("text", json::Value(answer));
    return R"({"id":"resp_r","status":"completed","output":[{"type":"message","role":"assistant",)"
           R"("content":[)" +
           json::to_json(json::Value(std::move(text_part))) + "]}]}";
  }

  // Declared last, so it is destroyed first, before the switches and the counter that its handler
  // uses.
  core::ai::testing::FakeProvider fake_;
};

// The operation question has two answers in turn: the first is the router's and sends the message
// to the search, the second would serve a step decision. For best_image, 23 leads with 0.55,
// followed by 25 with 0.3 and 24 with 0.15; the triage is expected to pick 23 and 25 and leave out
// 24.
const testing::Script kSearchScript = {
    {kGoal,
     {{"operation", {{"explore_scan", 0.92}, {"done", 0.9}}},
      {"compound", {"", 0.05}},
      {"window", {"abdomen", 0.8}},
      {"best_image", {{"23", 0.55, {{"25", 0.3}, {"24", 0.15}}}}},
      {"present", {"", 0.9}}}},
};

// A search whose step decisions answer `operations` in turn (the last one for every later
// decision), with the target answers given.
testing::Script step_script(std::vector<std::string> operations,
                            std::map<std::string, Answers> targets = {}) {
  // The router and the step decisions both ask a question named operation, so the router's answer
  // has to head the sequence. For {"jump", "done"} the answers are explore_scan, jump, done, and
  // done from then on.
  Answers chosen("explore_scan", 0.92);  // the router's
  for (std::string& o : operations) chosen.seq.push_back({std::move(o), 0.8});
  // Replaces an operation or compound entry the caller may have put in the targets, so the
  // sequence built here wins.
  targets.insert_or_assign("operation", chosen);
  targets.insert_or_assign("compound", Answers("", 0.05));
  return {{kGoal, std::move(targets)}};
}

using Choices = std::vector<std::pair<std::string, std::string>>;

// The choices a request offered for `question`: value and description, in order.
Choices offered(const testing::Asked& asked, std::string_view question) {
  // Stays empty when the question was not asked, which the tests use to check that no series or
  // window choice was put to the decider.
  Choices out;
  for (const json::Value& q : at(asked.body, {"questions"}).as_array()) {
    if (at(q, {"name"}).as_string() != question) continue;
    for (const json::Value& c : at(q, {"choices"}).as_array())
      out.emplace_back(at(c, {"value"}).as_string(), at(c, {"description"}).as_string());
  }
  return out;
}

std::vector<std::string> offered_names(const testing::Asked& asked, std::string_view question) {
  std::vector<std::string> out;
  for (auto& [name, description] : offered(asked, question)) out.push_back(name);
  return out;
}

// The recent actions a step decision was shown: action and result, oldest first.
std::vector<std::pair<std::string, std::string>> recent_actions(const testing::Asked& asked) {
  Choices out;
  for (const json::Value& entry : at(asked.state, {"recent_actions"}).as_array())
    out.emplace_back(at(entry, {"action"}).as_string(), at(entry, {"result"}).as_string());
  return out;
}

// Drives a search through the real chat commands. A test calls start(), then adjusts the viewer or
// the settings, then calls turn() and compares four records of it: the chat events, the tool
// calls, the requests both scripted servers saw, and the line kept in the conversation.
class TargetedSearch : public ::testing::Test {
 protected:
  void start(const std::string& modality, testing::Script script = kSearchScript,
             double slice = 1) {
    // Creates the viewer anew, so switches such as unreachable or other_study have to be set after
    // start(). It also has to exist before a tool call arrives, since the callback below
    // dereferences it.
    viewer_.emplace(modality, slice);
    chat_.answer_with([this](const std::string& name, const json::Value& args) {
      return viewer_->result(name, args);
    });
    decisions_.emplace(Dialect::question_list, std::move(script));
    // Points both the model and the decisions service at the local servers. They are separate
    // endpoints, and both have to be set before the first message.
    auto& endpoints = chat_.t.state().ai_setup->endpoints;
    endpoints.api(::lumivane::ai::ProviderKind::openai) = model_.url();
    endpoints.openai_decisions = decisions_->url();
    chat_.set("AI_MODE", "cloud");
    chat_.set("VELTRA_PROVIDER", "openai");
    chat_.set_secret("OPENAI_API_KEY", "sk-test");
  }
  // Sends one message, waits for the chat to go idle and returns just the events this turn added,
  // by skipping those counted beforehand. The checks are EXPECT because the fatal ASSERT form
  // cannot be used in a function that returns a value.
  std::vector<std::string> turn(const std::string& message) {
    const std::size_t before = chat_.chat().size();
    EXPECT_TRUE(chat_.send(message).ok);
    EXPECT_TRUE(chat_.wait_for("chat-idle"));
    const std::vector<std::string> all = chat_.chat();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  std::vector<std::string> types(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const std::string& e : events) {
      // The idle entry is a bare word and not JSON, so it has to be caught before parsing.
      if (e == "idle") {
        out.push_back(e);
        continue;
      }
      const json::Value event = json_of(e);
      std::string type = at(event, {"type"}).as_string();
      // A tool event carries its name and status into the type, as in tool:capture_viewport:done,
      // so one list comparison checks both the order and the outcome of the calls.
      if (type == "tool")
        type += ":" + at(event, {"name"}).as_string() + ":" + at(event, {"status"}).as_string();
      out.push_back(type);
    }
    return out;
  }
  // The text of the last conversation item, or an empty string when there is none. The assistant
  // writes the conversation on its own side, hence its mutex.
  std::string recorded() {
    std::lock_guard lock(chat_.t.state().assistant->conversation_mutex);
    const auto& items = chat_.t.state().assistant->conversation.items;
    return items.empty() ? "" : at(items.back(), {"content"}).as_string();
  }
  std::string answer_text(const std::vector<std::string>& events) {
    std::string text;
    for (const std::string& e : events) {
      if (e == "idle") continue;
      const json::Value event = json_of(e);
      if (at(event, {"type"}).as_string() == "text") text += at(event, {"delta"}).as_string();
    }
    return text;
  }
  // The viewer operations the search handed out.
  std::vector<std::string> search_tools() {
    // State readings are left out because they change nothing. Calls the viewer refused stay in,
    // so this lists what was asked for and not what succeeded.
    std::vector<std::string> out;
    for (const std::string& name : chat_.tool_names())
      if (name != "get_viewer_state") out.push_back(name);
    return out;
  }
  // The search's decisions requests: every one after the router's.
  std::vector<testing::Asked> search_requests() {
    // A full CT search makes three requests, for the router, the window and the triage, and this
    // returns the last two.
    std::vector<testing::Asked> all = decisions_->requests();
    if (!all.empty()) all.erase(all.begin());
    return all;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the chat
  // goes before the model and the viewer that its callback and endpoints refer to.
  std::optional<SearchViewer> viewer_;
  ScriptedModel model_;
  testing::ChatApp chat_;
  std::optional<ScriptedDecisions> decisions_;
};

// What the text pieces of the recorded stream add up to. It has no opening bracket, so in a
// recorded line the first one starts the summary of the search.
const std::string kAnswer =
    "A bright lesion in the liver is seen on images 23 and 25 of study-1-series-1, with high "
    "confidence; image 1 shows none.";
const std::string kStuckAnswer =
    "I could not find a way through this scan for that request. Try naming the series or image "
    "range to look at.";
// Given when the steps run out without a review. No model request is made for it, as the step
// limit test checks.
const std::string kBudgetAnswer =
    "I moved through the scan but no image was judged worth a detailed look for that request. "
    "Try being more specific about what to find or where.";

TEST_F(TargetedSearch, FindsTheLesionThroughTheTriageAndMarksIt) {
  start("CT");
  const std::vector<std::string> events = turn(kGoal);
  // The window comes first, then the overview and the triage, then for each picked image a move, a
  // capture, a review and a mark. The three text events are the pieces of the streamed answer.
  const std::vector<std::string> expected = {"deciding",
                                             "route",
                                             "tool:apply_viewer_preset:running",
                                             "tool:apply_viewer_preset:done",
                                             "tool:capture_series_overview:running",
                                             "tool:capture_series_overview:done",
                                             "triage",
                                             "tool:navigate_viewer_slice:running",
                                             "tool:navigate_viewer_slice:done",
                                             "tool:capture_viewport:running",
                                             "tool:capture_viewport:done",
                                             "review",
                                             "tool:create_viewer_annotation:running",
                                             "tool:create_viewer_annotation:done",
                                             "tool:navigate_viewer_slice:running",
                                             "tool:navigate_viewer_slice:done",
                                             "tool:capture_viewport:running",
                                             "tool:capture_viewport:done",
                                             "review",
                                             "tool:create_viewer_annotation:running",
                                             "tool:create_viewer_annotation:done",
                                             "text",
                                             "text",
                                             "text",
                                             "done",
                                             "idle"};
  EXPECT_EQ(types(events), expected);
  EXPECT_EQ(answer_text(events), kAnswer);
  for (const std::string& e : events) {
    if (e.find(R"("type":"route")") != std::string::npos) {
      EXPECT_NE(e.find(R"("route":"explore")"), std::string::npos) << e;
    }
    if (e.find(R"("type":"triage")") != std::string::npos) {
      EXPECT_NE(e.find(R"("frames":40,"picked":[23,25],"present":0.9)"), std::string::npos) << e;
    }
  }

  // Window, then the triage of 40 labelled JPEG thumbnails; no step decision was needed.
  const std::vector<testing::Asked> asked = search_requests();
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].questions, std::vector<std::string>{"window"});
  EXPECT_EQ(asked[1].questions, (std::vector<std::string>{"best_image", "present"}));
  ASSERT_EQ(asked[1].labels.size(), 40u);
  EXPECT_EQ(asked[1].labels.front(), "Image 1 of 40:");
  EXPECT_EQ(asked[1].labels.back(), "Image 40 of 40:");
  for (const std::string& url : asked[1].images)
    EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,/9j/")) << url;
  // Shows that the decider was told the window as it stood after the preset and not the 350 / 40
  // the viewer started with.
  EXPECT_EQ(at(asked[1].state, {"window"}).as_string(), "400 / 50");

  // Two marks, each on its own capture, the label as the reviewer wrote it.
  const std::vector<json::Value> marks = viewer_->marks();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(
      json::to_json(marks[0]),
      R"({"captureId":"cap-23","kind":"arrow","label":"lesion <b>23</b>","points":[[0.6,0.4],[0.8,0.2]]})");
  EXPECT_EQ(at(marks[1], {"captureId"}).as_string(), "cap-25");

  // The reviews carried the earlier ones and the budget; the answer only texts.
  const std::vector<json::Value> bodies = model_.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  const json::Value second = json_of(
      at(at(at(bodies[1], {"input"}).as_array().at(0), {"content"}).as_array().at(0), {"text"})
          .as_string());
  EXPECT_EQ(
      json::to_json(at(second, {"earlier_reviews"})),
      R"([{"series":"study-1-series-1","image":23,"relevance":0.9,"summary":"A bright round lesion in the right liver lobe."}])");
  // The number leaves out the review being asked for: of six reviews, the first and this second
  // one are gone, which leaves 4.
  EXPECT_EQ(json::to_json(at(second, {"remaining_reviews"})), "4");
  EXPECT_EQ(at(bodies[2], {"stream"}).as_bool(), true);

  // The six steps are the window, the triage, and a move and a review for each of two images.
  // Captures and marks are not counted on their own.
  EXPECT_EQ(recorded(),
            kAnswer +
                "\n\n[Explored 6 steps, reviewed 2 image(s):\n"
                "study-1-series-1 image 23: A bright round lesion in the right liver lobe.\n"
                "study-1-series-1 image 25: A bright round lesion in the right liver lobe.]");
}

// Without the window question the triage is the first request after the router's, and the search
// still marks both images.
TEST_F(TargetedSearch, AnMrSeriesGetsNoWindowQuestion) {
  start("MR");
  const std::vector<std::string> events = turn(kGoal);
  const std::vector<testing::Asked> asked = search_requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].questions, (std::vector<std::string>{"best_image", "present"}));
  for (const std::string& type : types(events)) EXPECT_NE(type, "tool:apply_viewer_preset:running");
  EXPECT_EQ(viewer_->marks().size(), 2u);
}

// The viewer does not reach image 23: the triage goes on to its next pick after one try
// instead of asking for 23 until its steps are gone.
TEST_F(TargetedSearch, APickTheViewerCannotReachIsDropped) {
  start("CT");
  // The move to 23 is answered normally but leaves the viewer on image 1. The five steps expected
  // below are the window, the triage, the failed move, the move to 25 and its review.
  viewer_->unreachable = {23};
  turn(kGoal);
  std::vector<double> visits;
  for (const json::Value& call : chat_.calls())
    if (at(call, {"name"}).as_string() == "navigate_viewer_slice")
      visits.push_back(at(call, {"args", "slice"}).to_f64());
  EXPECT_EQ(visits, (std::vector<double>{23, 25}));
  ASSERT_EQ(viewer_->marks().size(), 1u);
  EXPECT_EQ(at(viewer_->marks()[0], {"captureId"}).as_string(), "cap-25");
  EXPECT_NE(recorded().find("[Explored 5 steps, reviewed 1 image(s):"), std::string::npos)
      << recorded();
}

TEST_F(TargetedSearch, TheLibraryScreenEndsAsStuck) {
  start("CT");
  // The preset is the first move, so its answer already shows the library. The search ends there,
  // after one step and before an overview is captured.
  viewer_->leave_on_first_move = true;
  const std::vector<std::string> events = turn(kGoal);
  EXPECT_EQ(answer_text(events), kStuckAnswer);
  EXPECT_EQ(search_requests().size(), 1u);  // the window question only
  EXPECT_EQ(model_.bodies().size(), 0u);
  EXPECT_EQ(recorded().substr(recorded().find("[")), "[Explored 1 steps, reviewed 0 image(s)]");
}

TEST_F(TargetedSearch, AStepLimitOfOneEndsAsBudget) {
  // Set through the environment, where other tests use the chat's settings. The window choice
  // counts as a step, so a limit of one is spent before a single image is visited.
  const lumivane::testing::ScopedEnv steps("NAVIGATOR_MAX_STEPS", "1");
  start("CT");
  const std::vector<std::string> events = turn(kGoal);
  EXPECT_EQ(answer_text(events), kBudgetAnswer);
  EXPECT_EQ(model_.bodies().size(), 0u);
  for (const json::Value& call : chat_.calls())
    EXPECT_NE(at(call, {"name"}).as_string(), "navigate_viewer_slice");
}

// With a decider that takes no images the search goes straight to its step decisions;
// what they offer follows the view: a window only for CT, a series only when others are
// loaded. Each case answers stuck at once.
struct StepOptionsCase {
  std::string name;
  std::string modality;
  bool other_study;
  // The choices of the operation question in the order they are offered, with the review first and
  // stuck last.
  std::vector<std::string> options;
  std::vector<std::string> questions;
};

// GoogleTest picks this up by its name and prints the case's name in failure messages instead of
// its raw bytes.
void PrintTo(const StepOptionsCase& c, std::ostream* out) {
  *out << c.name;
}

class StepOptions : public TargetedSearch, public ::testing::WithParamInterface<StepOptionsCase> {};

TEST_P(StepOptions, FollowTheView) {
  const StepOptionsCase& c = GetParam();
  // The router still answers first; the single step decision that follows is stuck and ends the
  // search, so exactly one request is left to inspect.
  start(c.modality, step_script({"stuck"}));
  viewer_->other_study = c.other_study;
  chat_.set("NAVIGATOR_VISION", "off");
  const std::vector<std::string> events = turn(kGoal);
  EXPECT_EQ(answer_text(events), kStuckAnswer);
  EXPECT_TRUE(search_tools().empty());  // no window, no overview, no capture
  for (const std::string& type : types(events)) EXPECT_NE(type, "triage");
  EXPECT_EQ(recorded().substr(recorded().find("[")), "[Explored 1 steps, reviewed 0 image(s)]");

  const std::vector<testing::Asked> asked = search_requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].questions, c.questions);
  EXPECT_TRUE(asked[0].images.empty());
  EXPECT_EQ(offered_names(asked[0], "operation"), c.options);
  const Choices operations = offered(asked[0], "operation");
  EXPECT_EQ(operations.front().second,
            "Send the current image to the vision reviewer for a detailed look.");
  EXPECT_EQ(operations.back().second, "No offered action can make progress toward the goal.");
  // Image 1 is missing because the viewer stands on it. Of the others, 2, 3, 5, 9 and 17 lie 1, 2,
  // 4, 8 and 16 images away, and the rest run by fives from 3 to 38 and close with 40. A change in
  // how jump targets are chosen shows up here.
  EXPECT_EQ(offered_names(asked[0], "jump_target"),
            (std::vector<std::string>{"2", "3", "5", "8", "9", "13", "17", "18", "23", "28", "33",
                                      "38", "40"}));
  EXPECT_EQ(offered_names(asked[0], "window_target").size(), c.modality == "CT" ? 7u : 0u);
  Choices others;
  // Both series of the second study are offered, each described by modality, size and study name.
  // The active series is not among them.
  if (c.other_study)
    others = {{kOtherSeries, "MR, 20 images, from Chest 2024"},
              {"study-2-series-2", "CT, 120 images, from Chest 2024"}};
  EXPECT_EQ(offered(asked[0], "series_target"), others);
  // The instructions are a string that itself holds JSON, so they are parsed a second time.
  const json::Value instructions =
      json_of(at(at(asked[0].body, {"questions"}).as_array().at(0), {"instructions"}).as_string());
  EXPECT_EQ(at(instructions, {"task"}).as_string(),
            "Choose the next viewer action toward the goal.");
  EXPECT_EQ(at(instructions, {"rules"}).as_array().size(), 7u);
  EXPECT_EQ(json::to_json(at(asked[0].state, {"position"})),
            R"({"series":"study-1-series-1","image":1,"of":40,"window":"350 / 40",)"
            R"("current_image_reviewed":false})");
  // The full default budget: with images turned off no window or triage step comes before this
  // first decision.
  EXPECT_EQ(json::to_json(at(asked[0].state, {"budget"})),
            R"({"actions_left":24,"reviews_left":6})");
}

INSTANTIATE_TEST_SUITE_P(
    TargetedSearch, StepOptions,
    ::testing::Values(
        StepOptionsCase{"OneCtSeries",
                        "CT",
                        false,
                        {"review_here", "jump", "change_window", "done", "stuck"},
                        {"operation", "jump_target", "window_target"}},
        StepOptionsCase{"OneMrSeries",
                        "MR",
                        false,
                        {"review_here", "jump", "done", "stuck"},
                        {"operation", "jump_target"}},
        StepOptionsCase{"CtBesideAnotherStudy",
                        "CT",
                        true,
                        {"review_here", "jump", "change_series", "change_window", "done", "stuck"},
                        {"operation", "jump_target", "series_target", "window_target"}}),
    [](const auto& row) { return row.param.name; });

// What each answered step decision leads to, with a decider that takes no images.
struct StepCase {
  std::string name;
  std::string max_steps;  // empty for the default
  double slice;           // where the viewer starts
  testing::Script script;
  std::vector<std::string> tools;  // the search's viewer operations
  std::size_t decisions;
  std::string answer;
  std::string explored;                  // the bracket of the recorded line
  // Empty by default, so the cases that place no mark can leave it out.
  std::vector<std::string> marked = {};  // the capture ids of the marks placed
};

void PrintTo(const StepCase& c, std::ostream* out) {
  *out << c.name;
}

class StepDecision : public TargetedSearch, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepDecision, IsActedOn) {
  const StepCase& c = GetParam();
  start("CT", c.script, c.slice);
  chat_.set("NAVIGATOR_VISION", "off");
  // An empty limit leaves the setting untouched and so keeps the default of 24 steps.
  if (!c.max_steps.empty()) chat_.set("NAVIGATOR_MAX_STEPS", c.max_steps);
  const std::vector<std::string> events = turn(kGoal);
  EXPECT_EQ(search_tools(), c.tools);
  EXPECT_EQ(search_requests().size(), c.decisions);
  EXPECT_EQ(answer_text(events), c.answer);
  // Compares from the first bracket on. Without a bracket substr throws and the test fails.
  EXPECT_EQ(recorded().substr(recorded().find("[")), c.explored);
  std::vector<std::string> marked;
  for (const json::Value& mark : viewer_->marks())
    marked.push_back(at(mark, {"captureId"}).as_string());
  EXPECT_EQ(marked, c.marked);
}

// In the first case done is answered twice: the first has image 1 reviewed, the second is
// accepted, which makes two decisions and two steps. In the second, 12 is not among the offered
// jump targets, so no move is made and both steps are lost. In the last, the mark is still placed
// although the review took the only step, because a mark costs none.
INSTANTIATE_TEST_SUITE_P(
    TargetedSearch, StepDecision,
    ::testing::Values(
        StepCase{"DoneBeforeAnyReviewHasTheImageReviewed",
                 "",
                 1,
                 step_script({"done"}),
                 {"capture_viewport"},
                 2,
                 kAnswer,
                 "[Explored 2 steps, reviewed 1 image(s):\nstudy-1-series-1 image 1: No lesion on "
                 "this image.]"},
        StepCase{"AJumpToAnImageNotOfferedCostsAStepAndAsksAgain",
                 "2",
                 1,
                 step_script({"jump"}, {{"jump_target", Answers("12", 0.9)}}),
                 {},
                 2,
                 kBudgetAnswer,
                 "[Explored 2 steps, reviewed 0 image(s)]"},
        StepCase{"AJumpWithoutATargetSpendsTheLastStep",
                 "1",
                 1,
                 step_script({"jump"}),
                 {},
                 1,
                 kBudgetAnswer,
                 "[Explored 1 steps, reviewed 0 image(s)]"},
        StepCase{"AReviewOnTheLastStepIsMadeAndItsMarkPlaced",
                 "1",
                 23,
                 step_script({"review_here"}),
                 {"capture_viewport", "create_viewer_annotation"},
                 1,
                 kAnswer,
                 "[Explored 1 steps, reviewed 1 image(s):\nstudy-1-series-1 image 23: A bright "
                 "round lesion in the right liver lobe.]",
                 {"cap-23"}}),
    [](const auto& row) { return row.param.name; });

// The step decisions see what came of the operations before them.
TEST_F(TargetedSearch, TheStepStateCarriesTheRecentActions) {
  // Each operation reads its target from its own question, so the answers for the jump and the
  // series are fixed while the operations go on in turn. 23 is among the offered jumps and lies on
  // the lesion.
  start("CT", step_script({"jump", "review_here", "change_series", "done"},
                          {{"jump_target", Answers("23", 0.9)},
                           {"series_target", Answers(kOtherSeries, 0.9)}}));
  viewer_->other_study = true;
  chat_.set("NAVIGATOR_VISION", "off");
  const std::vector<std::string> events = turn(kGoal);
  EXPECT_EQ(search_tools(),
            (std::vector<std::string>{"navigate_viewer_slice", "capture_viewport",
                                      "create_viewer_annotation", "select_viewer_series"}));
  EXPECT_EQ(answer_text(events), kAnswer);

  const std::vector<testing::Asked> asked = search_requests();
  ASSERT_EQ(asked.size(), 4u);
  // Three decisions leave four entries because the review also logs the mark it led to.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {R"(navigate_viewer_slice {"slice":23})", "now at image 23 of 40"},
      {"review current image", "relevance 0.90: A bright round lesion in the right liver lobe."},
      {R"(create_viewer_annotation {"captureId":"cap-23","kind":"arrow","label":"lesion <b>23</b>","points":[[0.6,0.4],[0.8,0.2]]})",
       "mark placed"},
      // The viewer's answer to a series change holds no view.
      {R"(select_viewer_series {"seriesId":"study-2-series-1"})", "ok"},
  };
  EXPECT_EQ(recent_actions(asked[3]), expected);
  // The position still names the first series at image 23, since the scripted viewer does not
  // carry out a series change.
  EXPECT_EQ(json::to_json(at(asked[3].state, {"position"})),
            R"({"series":"study-1-series-1","image":23,"of":40,"window":"350 / 40",)"
            R"("current_image_reviewed":true})");
  // Three of 24 actions and one of six reviews are spent; placing the mark took nothing from
  // either.
  EXPECT_EQ(json::to_json(at(asked[3].state, {"budget"})),
            R"({"actions_left":21,"reviews_left":5})");
  EXPECT_EQ(offered(asked[3], "operation").front().second,
            "Send the current image to the vision reviewer again (only useful after a window "
            "change).");
  EXPECT_EQ(recorded().substr(recorded().find("[")),
            "[Explored 4 steps, reviewed 1 image(s):\nstudy-1-series-1 image 23: A bright round "
            "lesion in the right liver lobe.]");
}

// A viewer that refuses a move and the captures: each failure is logged for the next
// decision, the search goes on, and a done without a review asks for a capture again.
TEST_F(TargetedSearch, AViewerFailureIsLoggedAndTheSearchGoesOn) {
  // Made longer than 200 characters, 31 of text and 220 of filler, so that the cut made for the
  // log can be checked.
  const std::string refusal = "The viewer cannot do that now: " + std::string(220, 'x');
  start("CT", step_script({"jump", "review_here", "done"}, {{"jump_target", Answers("23", 0.9)}}));
  chat_.set("NAVIGATOR_VISION", "off");
  chat_.set("NAVIGATOR_MAX_STEPS", "3");
  chat_.fail("navigate_viewer_slice", refusal);
  chat_.fail("capture_viewport", refusal);
  const std::vector<std::string> events = turn(kGoal);
  // The second capture comes from done: with no review made yet, the search tries to have the
  // current image reviewed before it ends.
  EXPECT_EQ(search_tools(), (std::vector<std::string>{"navigate_viewer_slice", "capture_viewport",
                                                      "capture_viewport"}));
  EXPECT_EQ(answer_text(events), kBudgetAnswer);
  EXPECT_EQ(model_.bodies().size(), 0u);

  const std::vector<testing::Asked> asked = search_requests();
  ASSERT_EQ(asked.size(), 3u);
  // The cut applies to the viewer's message alone; the prefix comes on top of the 200 characters.
  const std::string failed = "failed: " + refusal.substr(0, 200);
  // A refused capture leaves two entries, one for the tool call and one for the review that could
  // not be made. The jump failed too, so the position checked below is still image 1.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {R"(navigate_viewer_slice {"slice":23})", failed},
      {"capture_viewport {}", failed},
      {"review", "skipped, capture failed"},
  };
  EXPECT_EQ(recent_actions(asked[2]), expected);
  EXPECT_EQ(json::to_json(at(asked[2].state, {"position", "image"})), "1");
  EXPECT_EQ(recorded().substr(recorded().find("[")), "[Explored 3 steps, reviewed 0 image(s)]");
}

// A stop ends the search while the peer it waits for still holds its answer: during the
// window choice, the triage, a review, a step decision and the answer.
TEST_F(TargetedSearch, StopEndsASearchWhileAnAnswerIsHeld) {
  const struct {
    std::string name;
    std::string modality;
    bool triage_finds_nothing;        // an MR whose triage finds nothing steps at once
    std::size_t hold_decisions_from;  // 0 for none; the router's request is the first
    bool hold_reviews;
    bool hold_answer;
  } cases[] = {
      {"window choice", "CT", false, 1, false, false},
      {"triage decision", "CT", false, 2, false, false},
      {"review", "CT", false, 0, true, false},
      {"step decision", "MR", true, 2, false, false},
      {"answer", "CT", false, 0, false, true},
  };
  // Each case builds its own chat and servers instead of using the fixture's, so a stopped turn or
  // a held reply cannot carry over into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ChatApp chat;
    ScriptedModel model;
    SearchViewer viewer(c.modality);
    testing::Script script = kSearchScript;
    // With nothing found in the triage the search falls back to a step decision. An MR has no
    // window question, so that decision is the second request after the router's, as the triage is
    // for a CT.
    if (c.triage_finds_nothing)
      script.begin()->second.insert_or_assign("best_image", Answers("none", 0.9));
    ScriptedDecisions decisions(Dialect::question_list, script);
    chat.answer_with([&](const std::string& name, const json::Value& args) {
      return viewer.result(name, args);
    });
    auto& endpoints = chat.t.state().ai_setup->endpoints;
    endpoints.api(::lumivane::ai::ProviderKind::openai) = model.url();
    endpoints.openai_decisions = decisions.url();
    chat.set("AI_MODE", "cloud");
    chat.set("VELTRA_PROVIDER", "openai");
    chat.set_secret("OPENAI_API_KEY", "sk-test");
    if (c.hold_decisions_from > 0) {
      decisions.hold_from = c.hold_decisions_from;
      decisions.held = true;
    }
    model.hold_reviews = c.hold_reviews;
    model.hold_answer = c.hold_answer;
    // True while at least one of the two servers is holding back a reply.
    const auto held = [&] { return decisions.waiting > 0 || model.waiting > 0; };
    ASSERT_TRUE(chat.send(kGoal).ok);
    // Waits up to 5 s for the search to reach the held reply. Stopping earlier would test a
    // different moment than the one the case names.
    for (int i = 0; i < 500 && !held(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(held());
    ASSERT_TRUE(chat.t.call("chat_stop").ok);
    const bool ended = chat.wait_for("chat-idle");
    // Read before anything is released: if a reply is still held once the chat is idle, the stop
    // ended the turn and not a late answer.
    const bool still_held = held();
    // Released before the fatal check, which would leave the function at once and let the waiting
    // replies run to their time limit.
    model.hold_reviews = false;
    model.hold_answer = false;
    decisions.held = false;
    ASSERT_TRUE(ended);
    EXPECT_TRUE(still_held);
    const std::vector<std::string> events = chat.chat();
    ASSERT_GE(events.size(), 2u);
    // The last event is idle, so the error sits just before it. No text may appear either, even
    // when the stop came while the answer itself was held.
    EXPECT_EQ(events[events.size() - 2],
              R"({"type":"error","message":"The response was stopped."})");
    for (const std::string& e : events) EXPECT_EQ(e.find(R"("type":"text")"), std::string::npos);
  }
}

}  // namespace
}  // namespace lumivane::app
