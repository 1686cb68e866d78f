/*
 * Drives whole chat turns through the app against a scripted provider on loopback, and checks the
 * events shown, the requests sent and the conversation kept. A test first calls use() with its
 * streams, which also points the settings at the provider, then turn() sends a message and waits
 * for that job's end. The conversation is shared with the background job, so the fixture reads it
 * as a copy made under its mutex. Tests that must act in the middle of a turn send the message
 * themselves and wait for a named signal instead. The deadline and navigator limit tests check how
 * values are read and need no provider.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/ai/ai_setup_slot.h"
#include "app/assistant/assistant_commands.h"
#include "app/assistant/assistant_slots.h"
#include "app/assistant/chat_commands.h"
#include "core/ai/setup/ai_config.h"
#include "tests/app/assistant/chat_fixture.h"
#include "tests/support/job_root.h"

namespace lumivane::app {
namespace {

using testing::at;
using testing::json_of;
using testing::rejection;
using testing::Step;
using Delivery = Step::Delivery;

const std::string kImage = "data:image/png;base64," + testing::kCapturePng;

// The delta goes into the JSON as it stands, so it must not hold a character that JSON would
// escape.
std::string text_event(const std::string& delta) {
  return R"({"type":"text","delta":")" + delta + "\"}";
}
std::string error_event(const std::string& message) {
  return R"({"type":"error","message":")" + message + "\"}";
}
const std::string kDone = R"({"type":"done"})";

// The chat over the Responses API of a fake OpenAI on loopback.
class ResponsesChat : public ::testing::Test {
 protected:
  // The provider has to exist before its address can be put in the endpoints, and both come before
  // the first message. With a single step, the same stream answers each further request, which
  // several tests rely on.
  void use(std::vector<Step> steps) {
    provider_.emplace("/v1/responses", std::move(steps));
    chat_.t.state().ai_setup->endpoints.api(::lumivane::ai::ProviderKind::openai) =
        provider_->url("/v1");
    chat_.set("AI_MODE", "cloud");
    chat_.set("VELTRA_PROVIDER", "openai");
    chat_.set_secret("OPENAI_API_KEY", "sk-test");
    chat_.set("NAVIGATOR", "off");
  }
  // Sends the message and waits for the job's end.
  void turn(const std::string& message, std::optional<std::string> image = std::nullopt) {
    // The count is taken before sending, so an idle from an earlier turn cannot end the wait. In a
    // test's second turn one idle has been seen already, and the wait is for the second.
    const std::size_t idle = count_idle();
    ASSERT_TRUE(chat_.send(message, std::move(image)).ok);
    ASSERT_TRUE(chat_.wait_for("chat-idle", idle + 1));
  }
  std::size_t count_idle() {
    std::size_t n = 0;
    for (const auto& s : chat_.seen()) n += s.name == "chat-idle";
    return n;
  }
  core::assistant::Conversation conversation() {
    // The copy is made under the lock, so callers can look through it without holding the mutex.
    std::lock_guard lock(chat_.t.state().assistant->conversation_mutex);
    return chat_.t.state().assistant->conversation;
  }

  testing::ChatApp chat_;
  std::optional<testing::ScriptedProvider> provider_;
};

TEST_F(ResponsesChat, StreamsTheAnswerAndKeepsTheExchange) {
  use({{"responses_answer.sse"}});
  // The spaces around the message are there to be trimmed: the request below holds the text
  // without them.
  turn("  what is on this image?  ", kImage);
  // Each delta of the stream stays an event of its own, in order, and is not joined with the next.
  EXPECT_EQ(chat_.chat(), (std::vector<std::string>{text_event("A chest CT "),
                                                    text_event("in a soft-tissue window"),
                                                    text_event("."), kDone, "idle"}));
  const json::Value first = provider_->bodies().at(0);
  EXPECT_EQ(json::to_json(at(first, {"input"})),
            R"([{"role":"user","content":[{"type":"input_text","text":"what is on this image?"},)"
            R"({"type":"input_image","image_url":")" +
                kImage + R"(","detail":"auto"}]}])");
  const json::Array& tools = at(first, {"tools"}).as_array();
  ASSERT_EQ(tools.size(), 33u);
  // Each tool must be strict and carry a schema, and the series overview tool must not be among
  // those offered.
  for (const json::Value& tool : tools) {
    EXPECT_EQ(json::to_json(at(tool, {"strict"})), "true");
    EXPECT_FALSE(at(tool, {"parameters", "$schema"}).is_null());
    EXPECT_NE(json::to_json(at(tool, {"name"})), R"("capture_series_overview")");
  }
  EXPECT_EQ(json::to_json(at(first, {"parallel_tool_calls"})), "false");
  // With storing off at the provider, the program has to send the history itself. The encrypted
  // reasoning is asked for so that it can go back with the next request.
  EXPECT_EQ(json::to_json(at(first, {"store"})), "false");
  EXPECT_EQ(json::to_json(at(first, {"include"})), R"(["reasoning.encrypted_content"])");

  // The next message continues the stored conversation, the image still in it.
  turn("and now?");
  const json::Value second = provider_->bodies().at(1);
  const json::Array& input = at(second, {"input"}).as_array();
  // The first message, the stored answer and the new message. The first must equal what was sent
  // before, image included.
  ASSERT_EQ(input.size(), 3u);
  EXPECT_EQ(input[0], at(first, {"input"}).as_array()[0]);
  EXPECT_EQ(json::to_json(at(input[1], {"type"})), R"("message")");
  EXPECT_EQ(json::to_json(input[2]), R"({"role":"user","content":"and now?"})");
  EXPECT_EQ(conversation().exchanges, 2u);
}

TEST_F(ResponsesChat, EachToolCallIsAnsweredInTheNextRequest) {
  use({{"responses_three_calls.sse"}, {"responses_answer.sse"}});
  turn("go to image 12, soft window, and look");
  EXPECT_EQ(
      chat_.tool_names(),
      (std::vector<std::string>{"navigate_viewer_slice", "set_viewer_window", "capture_viewport"}));
  ASSERT_EQ(provider_->count(), 2u);
  const json::Value second = provider_->bodies()[1];
  const json::Array& input = at(second, {"input"}).as_array();
  // The user's message, the reply's reasoning item and three calls, then their outputs.
  ASSERT_EQ(input.size(), 8u);
  // The reasoning item goes back with its encrypted content unchanged, ahead of the calls that
  // followed it.
  EXPECT_EQ(json::to_json(at(input[1], {"encrypted_content"})), R"("ZW5jcnlwdGVk")");
  const std::string ids[] = {"call_nav", "call_win", "call_cap"};
  // The calls sit at 2 to 4 and their outputs at 5 to 7 in the same order, so input[5 + i] answers
  // input[2 + i]. For i = 1, items 3 and 6 both carry call_win.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(at(input[2 + i], {"call_id"}).as_string(), ids[i]);
    EXPECT_EQ(json::to_json(at(input[5 + i], {"type"})), R"("function_call_output")");
    EXPECT_EQ(at(input[5 + i], {"call_id"}).as_string(), ids[i]);
  }
  // The test viewer's answer repeats the tool's name and arguments, so slice 12 here shows that
  // the arguments came through from the stream. The answer is JSON inside a JSON string, hence the
  // escaped quotes.
  EXPECT_EQ(json::to_json(input[5]),
            R"({"type":"function_call_output","call_id":"call_nav","output":[{"type":"input_text",)"
            R"("text":"{\"tool\":\"navigate_viewer_slice\",\"args\":{\"slice\":12}}"}]})");
  const json::Array& capture = at(input[7], {"output"}).as_array();
  // A capture is answered with two parts, the second of them the image. It is sent with high
  // detail, where an image attached by the user goes with auto.
  ASSERT_EQ(capture.size(), 2u);
  EXPECT_EQ(json::to_json(capture[1]),
            R"({"type":"input_image","image_url":"data:image/png;base64,)" + testing::kCapturePng +
                R"(","detail":"high"})");
  // Each call shows as running and then done, under the model's call id.
  const auto events = chat_.chat();
  EXPECT_EQ(events.front(), R"({"type":"tool","id":"call_nav","name":"navigate_viewer_slice",)"
                            R"("title":"Go to image","status":"running"})")
      << events.front();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) {
                            return e.find(R"("status":"done")") != std::string::npos;
                          }),
            3);
  EXPECT_EQ(events.back(), "idle");
}

TEST_F(ResponsesChat, UnreadableArgumentsAreToldToTheModelAndTheLoopGoesOn) {
  use({{"responses_bad_arguments.sse"}, {"responses_answer.sse"}});
  turn("go on");
  // Only the readable call reaches the viewer. The other is answered by the program itself, and
  // the turn still goes on to a second request.
  EXPECT_EQ(chat_.tool_names(), (std::vector<std::string>{"get_viewer_state"}));
  const auto events = chat_.chat();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(
      events[1],
      R"({"type":"tool","id":"call_bad","name":"navigate_viewer_slice","title":"Go to image",)"
      R"("status":"error","detail":"The tool arguments were not valid JSON."})");
  EXPECT_EQ(events[events.size() - 2], kDone);
  ASSERT_EQ(provider_->count(), 2u);
  const json::Value second = provider_->bodies()[1];
  const json::Array& input = at(second, {"input"}).as_array();
  // The message, two calls and two outputs. The failed call needs an output as well, so the model
  // can see what went wrong with it.
  ASSERT_EQ(input.size(), 5u);
  EXPECT_EQ(json::to_json(input[3]),
            R"({"type":"function_call_output","call_id":"call_bad",)"
            R"("output":"{\"error\":\"The tool arguments were not valid JSON.\"}"})");
  EXPECT_EQ(at(input[4], {"call_id"}).as_string(), "call_ok");
}

TEST_F(ResponsesChat, AStopWhileAToolRunsLeavesTheCallUnanswered) {
  use({{"responses_one_call.sse"}});
  chat_.never_answer("get_viewer_state");
  ASSERT_TRUE(chat_.send("what is open?").ok);
  // The stop must come after the viewer has been asked and before any answer, so the test waits
  // for the tool signal first. turn() would not do here, since it returns only at idle.
  ASSERT_TRUE(chat_.wait_for("viewer-tool"));
  ASSERT_TRUE(chat_.t.call("chat_stop").ok);
  ASSERT_TRUE(chat_.wait_for("chat-idle"));
  EXPECT_EQ(chat_.chat(), (std::vector<std::string>{
                              R"({"type":"tool","id":"call_state","name":"get_viewer_state",)"
                              R"("title":"Read viewer state","status":"running"})",
                              error_event("The response was stopped."), "idle"}));
  // A stopped turn sends no second request, so the tool call gets no output.
  EXPECT_EQ(provider_->count(), 1u);
  EXPECT_TRUE(chat_.wait_for("viewer-tool-cancel"));
}

TEST_F(ResponsesChat, TwelveRoundsOfToolsEndWithTheLimit) {
  use({{"responses_one_call.sse"}});
  turn("keep looking");
  // The one stream asks for a tool each time, so only the limit can end this loop. All twelve
  // rounds run their tool, and the turn ends before a thirteenth request.
  EXPECT_EQ(provider_->count(), 12u);
  EXPECT_EQ(chat_.tool_names().size(), 12u);
  const auto events = chat_.chat();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2],
            error_event("AI reached the action limit for one message. You can continue with "
                        "another request."));
  EXPECT_EQ(events.back(), "idle");
  // A turn that ends in an error stores nothing, not even the user's message.
  EXPECT_EQ(conversation().exchanges, 0u);
  EXPECT_TRUE(conversation().items.empty());
}

TEST_F(ResponsesChat, AStreamThatFailsEndsWithItsSentence) {
  // 300 UTF-16 units end inside an astral character, which is left out whole.
  const std::string limited = "The AI provider is rate limiting requests. Try again shortly. (";
  // The opening sentence is 63 ASCII characters, so the filler is 300 - 63 - 1 = 236 and the text
  // reaches 299 units. The next character needs two, units 300 and 301, so it does not fit. The
  // expected text therefore ends with the filler, with no closing bracket.
  const std::string filler(300 - limited.size() - 1, 'x');
  const std::string long_detail = filler + "\xF0\x9F\x98\x80" + "tail";
  const struct {
    Step step;
    std::string error;
  } cases[] = {
      {{"responses_cut.sse", Delivery::cut},
       "The AI connection was interrupted: transfer closed with outstanding read data remaining."},
      // The same stream ended whole, but before its completion event.
      {{"responses_cut.sse"}, "AI did not return a complete response. Please try again."},
      {{"responses_incomplete.sse"},
       "AI\xE2\x80\x99s response was interrupted. Please try again or shorten your request."},
      {{"responses_rate_limit.sse"},
       "The AI provider is rate limiting requests. Try again shortly. (Rate limit reached for "
       "gpt-6-nova on tokens per min. Please try again in 20s.)"},
      {{"", Delivery::whole, 429, R"({"error":{"message":")" + long_detail + "\"}}"},
       limited + filler},
  };
  // Each case gets its own app and provider, so no events or conversation are carried over from
  // the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testing::ChatApp chat;
    testing::ScriptedProvider provider("/v1/responses", {c.step});
    chat.t.state().ai_setup->endpoints.api(::lumivane::ai::ProviderKind::openai) =
        provider.url("/v1");
    chat.set("AI_MODE", "cloud");
    chat.set("VELTRA_PROVIDER", "openai");
    chat.set_secret("OPENAI_API_KEY", "sk-test");
    ASSERT_TRUE(chat.send("hello").ok);
    ASSERT_TRUE(chat.wait_for("chat-idle"));
    const auto events = chat.chat();
    ASSERT_GE(events.size(), 2u);
    // Text that arrived before the failure may come first, so the error is looked for just ahead
    // of the closing idle.
    EXPECT_EQ(events[events.size() - 2], error_event(c.error));
    EXPECT_EQ(events.back(), "idle");
    EXPECT_EQ(chat.t.state().assistant->conversation.exchanges, 0u);
  }
}

TEST_F(ResponsesChat, StopEndsTheStreamAtOnceAndIdleComesLast) {
  use({{"responses_cut.sse", Delivery::paced}});
  ASSERT_TRUE(chat_.send("describe it").ok);
  // One event shows that the stream has begun, and the paced delivery keeps it going long enough
  // for the checks below to find the chat busy.
  ASSERT_TRUE(chat_.wait_for("chat-event"));
  // While it runs: one turn at a time, and no new chat.
  EXPECT_EQ(rejection(chat_.send("another")), kChatBusyText);
  EXPECT_EQ(rejection(chat_.t.call("chat_clear")), kClearWhileBusyText);
  EXPECT_NE(chat_.t.call("chat_status").json.find(R"("busy":true)"), std::string::npos);
  // Stopping must leave the generation as it is. Only the clear at the end raises it, by one.
  const std::uint64_t generation = chat_.t.state().assistant->conversation_generation;

  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(chat_.t.call("chat_stop").ok);
  ASSERT_TRUE(chat_.wait_for("chat-idle"));
  const auto seen = chat_.seen();
  EXPECT_EQ(seen.back().name, "chat-idle");
  // The time compared is the one recorded with the signal, so a test thread that wakes late does
  // not add to it.
  EXPECT_LE(seen.back().at - stopped_at, std::chrono::milliseconds(100));
  const auto events = chat_.chat();
  EXPECT_EQ(events[events.size() - 2], error_event("The response was stopped."));
  // The provider notices the closed connection a little after idle, so this looks up to 40 times,
  // 25 ms apart, about a second in all, and stops as soon as it has.
  for (int i = 0; i < 40 && !provider_->dropped(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(provider_->dropped());
  EXPECT_EQ(chat_.t.state().assistant->conversation_generation, generation);
  EXPECT_NE(chat_.t.call("chat_status").json.find(R"("busy":false)"), std::string::npos);
  EXPECT_TRUE(chat_.t.call("chat_clear").ok);
  EXPECT_EQ(chat_.t.state().assistant->conversation_generation, generation + 1);
}

// The deadline of a test start, read from the environment as the program reads it.
void use_test_start_deadline(AssistantSlots& slots, const char* milliseconds) {
  ::setenv("LUMIVANE_DEV_CHAT_DEADLINE_MS", milliseconds, 1);
  // The variable is read during this call, so it has to sit between setting and unsetting.
  // Removing the variable afterwards keeps the short deadline out of later tests in the same
  // process.
  slots.chat_timings = default_chat_timings();
  ::unsetenv("LUMIVANE_DEV_CHAT_DEADLINE_MS");
}

// These values hold only while the deadline variable is not set in the environment the test runs
// in.
TEST(ChatTimings, TheProductsDeadlinesAreSixAndFifteenMinutes) {
  const ChatTimings timings = default_chat_timings();
  EXPECT_EQ(timings.cloud_deadline, std::chrono::seconds(360));
  EXPECT_EQ(timings.on_device_deadline, std::chrono::seconds(900));
}

// A test start's deadline only shortens each of the product's deadlines; a longer one, up
// to the largest value the variable takes, leaves the product's in place.
TEST(ChatTimings, ATestStartOnlyShortensTheDeadlines) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Row {
    const char* value;
    // Nanoseconds hold both the millisecond and the second values of the rows exactly.
    std::chrono::nanoseconds cloud, on_device;
  };
  // Each deadline becomes the smaller of its own and the variable's. With 360001 the cloud keeps
  // its 360 s, while on-device drops from 900 s to 360.001 s. Zero, an empty value and 4294967296,
  // one past the largest 32-bit number, count as not set.
  const Row rows[] = {
      {"400", milliseconds(400), milliseconds(400)},
      {"359999", milliseconds(359999), milliseconds(359999)},
      {"360000", seconds(360), seconds(360)},
      {"360001", seconds(360), milliseconds(360001)},
      {"899999", seconds(360), milliseconds(899999)},
      {"900001", seconds(360), seconds(900)},
      {"4294967295", seconds(360), seconds(900)},
      {"4294967296", seconds(360), seconds(900)},
      {"0", seconds(360), seconds(900)},
      {"", seconds(360), seconds(900)},
  };
  for (const Row& row : rows) {
    // New slots are made for each row, so a deadline set by one row cannot show up in the next.
    // The job group comes first because the slots are built on it.
    core::runtime::JobGroup root = core::runtime::test_job_root();
    AssistantSlots slots{root};
    use_test_start_deadline(slots, row.value);
    EXPECT_EQ(slots.chat_timings.cloud_deadline, row.cloud) << row.value;
    EXPECT_EQ(slots.chat_timings.on_device_deadline, row.on_device) << row.value;
  }
}

TEST_F(ResponsesChat, ASilentProviderEndsTheTurnAtTheDeadline) {
  use({{"responses_answer.sse", Delivery::silent}});
  use_test_start_deadline(*chat_.t.state().assistant, "400");
  EXPECT_EQ(chat_.t.state().assistant->chat_timings.cloud_deadline, std::chrono::milliseconds(400));
  const auto sent = std::chrono::steady_clock::now();
  turn("what is open?");
  const auto seen = chat_.seen();
  // The clock starts before the message is sent, so the turn's deadline cannot fall earlier than
  // this bound. An idle before it would mean that something other than the deadline ended the
  // turn.
  EXPECT_GE(seen.back().at - sent, std::chrono::milliseconds(400));
  // Well before the silent stream would end; loose enough for a loaded machine.
  EXPECT_LT(seen.back().at - sent, std::chrono::milliseconds(5000));
  const auto events = chat_.chat();
  EXPECT_EQ(events,
            (std::vector<std::string>{error_event(std::string(kChatTimedOutText)), "idle"}));
  for (int i = 0; i < 40 && !provider_->dropped(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(provider_->dropped());
}

TEST_F(ResponsesChat, AToolThatRunsPastTheDeadlineWithinItsLimitIsNotCut) {
  use({{"responses_one_call.sse"}, {"responses_answer.sse"}});
  // The tool runs longer than the whole deadline; the rest of the turn takes far less.
  use_test_start_deadline(*chat_.t.state().assistant, "1500");
  // The tool takes 2000 ms against a deadline of 1500 ms. If its time counted, the deadline would
  // have passed before the second request, so the finished answer and the two requests show that
  // it does not.
  chat_.answer_with([](const std::string&, const json::Value&) -> std::optional<std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    return std::nullopt;
  });
  turn("what is open?");
  const auto events = chat_.chat();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], kDone);
  EXPECT_EQ(provider_->count(), 2u);
}

TEST_F(ResponsesChat, AJobThatThrowsEndsWithItsErrorAndOneIdle) {
  use({{"responses_answer.sse"}});
  AssistantSlots& slots = *chat_.t.state().assistant;
  // The exception is thrown inside the job. Its text must appear in the error event, and the job
  // must still release the chat and send idle.
  slots.chat_hooks.turn_starting = [] { throw std::runtime_error("the hook failed"); };
  turn("hello");
  EXPECT_EQ(chat_.chat(),
            (std::vector<std::string>{
                error_event("The background work ended abnormally: the hook failed."), "idle"}));
  EXPECT_NE(chat_.t.call("chat_status").json.find(R"("busy":false)"), std::string::npos);
  // The slot is free again: the next message starts, and ends with one idle.
  slots.chat_hooks.turn_starting = nullptr;
  turn("hello again");
  const auto events = chat_.chat();
  EXPECT_EQ(events.back(), "idle");
  EXPECT_EQ(events[events.size() - 2], kDone);
  // The pause gives a stray extra idle time to arrive. Two turns must have produced exactly two.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(std::ranges::count(chat_.chat(), std::string("idle")), 2);
}

TEST_F(ResponsesChat, AResetWhileTheTurnStoresItsConversationIsKept) {
  use({{"responses_answer.sse"}});
  AssistantSlots& slots = *chat_.t.state().assistant;
  const std::uint64_t generation = slots.conversation_generation;
  // Declared outside the hook, so the thread can go on after the hook has returned.
  std::jthread reset;
  // The provider changes just as the turn is about to store what it did.
  slots.chat_hooks.storing = [&] {
    // The reset runs on its own thread and the hook does not wait for it to finish. The turn can
    // therefore go on even if the reset has to wait for the turn to store first.
    reset = std::jthread([&] { reset_conversation(chat_.t.state()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  turn("hello");
  // The reset must be complete before the state is read. Whichever side went first, the
  // conversation has to end up empty and the generation raised once.
  reset.join();
  EXPECT_EQ(slots.conversation_generation, generation + 1);
  EXPECT_TRUE(conversation().items.empty());
  EXPECT_EQ(conversation().exchanges, 0u);
}

TEST_F(ResponsesChat, AFullConversationRefusesBeforeAnyRequest) {
  use({{"responses_answer.sse"}});
  // {"role":"user","content":""} in brackets; the text fills it to the unit budget.
  const std::size_t frame = std::string(R"([{"role":"user","content":""}])").size();
  // With 23 exchanges one more is allowed, and with 24 it is refused. The last two rows do the
  // same for the size, at the budget and one unit above it. Zero units leaves the items empty, so
  // the count alone decides.
  const struct {
    std::uint32_t exchanges;
    std::size_t units;  // of the items' JSON
    bool answered;
  } cases[] = {
      {23, 0, true},
      {24, 0, false},
      {1, 18'000'000, true},
      {1, 18'000'001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exchanges);
    core::assistant::Conversation old;
    old.exchanges = c.exchanges;
    if (c.units > 0) {
      // Two units a character for the half of them that are astral.
      std::string content((c.units - frame) / 2 * 4, '\0');
      for (std::size_t i = 0; i < content.size(); i += 4) content.replace(i, 4, "\xF0\x9F\x98\x80");
      // The frame is 30 units, so 18,000,000 leaves 17,999,970, filled by 8,999,985 astral
      // characters. For 18,000,001 the rest is odd, and one single-unit letter makes up the
      // difference.
      if ((c.units - frame) % 2 == 1) content += "y";
      old.items.push_back(json_of(R"({"role":"user","content":""})"));
      old.items.back().as_object().insert_or_assign("content", json::Value(std::move(content)));
    }
    {
      // The whole conversation is replaced, so what the case before stored does not count towards
      // this one.
      std::lock_guard lock(chat_.t.state().assistant->conversation_mutex);
      chat_.t.state().assistant->conversation = old;
    }
    // The provider serves all the cases, so its count is compared with the value before this turn
    // and not with a fixed number.
    const std::size_t before = provider_->count();
    turn("next");
    const auto events = chat_.chat();
    if (c.answered) {
      EXPECT_EQ(events[events.size() - 2], kDone);
      EXPECT_EQ(provider_->count(), before + 1);
    } else {
      EXPECT_EQ(events[events.size() - 2],
                error_event("This conversation is full. Start a new chat to continue."));
      EXPECT_EQ(provider_->count(), before);
      // A refused message leaves the exchange count where it was.
      EXPECT_EQ(conversation().exchanges, c.exchanges);
    }
  }
}

TEST_F(ResponsesChat, AiOffIsToldBeforeABusyChat) {
  chat_.set("AI_MODE", "off");
  // Holding the job's claim makes the chat busy without running a turn. The message sent is empty
  // as well, so the test shows that the AI-off text comes ahead of the busy one.
  const auto claim = chat_.t.state().assistant->chat_job.claim();
  ASSERT_TRUE(claim);
  EXPECT_EQ(rejection(chat_.send("")), core::ai::kAiOffText);
  EXPECT_EQ(chat_.t.call("chat_status").json,
            R"({"provider":"","model":"","destination":"","configured":false,"routing":false,)"
            R"("busy":true,"problem":")" +
                std::string(core::ai::kAiOffText) + R"(","generation":0})");
  // The claim was taken by hand, so it is given back by hand before the app ends.
  chat_.t.state().assistant->chat_job.release(*claim);
}

TEST(NavigatorLimits, OnlyPositiveUnsigned32BitNumbersSetALimit) {
  // A plus sign and spaces around the number are accepted. 4294967295 is the largest 32-bit value
  // and is kept, while one more gives no limit at all instead of wrapping round or being capped.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"+5", 5},  {" 12 ", 12}, {"4294967295", 4294967295u}, {"0", {}},
      {"-1", {}}, {"", {}},     {"4294967296", {}},          {"3.5", {}},
  };
  for (const auto& [text, limit] : cases) {
    const auto limits = read_navigator_limits({{"NAVIGATOR_MAX_STEPS", text}});
    EXPECT_EQ(limits.max_steps, limit) << text;
    // Only the step setting is passed in, so the review limit must stay unset whatever the steps'
    // text holds.
    EXPECT_FALSE(limits.max_reviews);
  }
}

}  // namespace
}  // namespace lumivane::app
