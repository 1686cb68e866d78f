/*
 * Plays both sides of a call to the viewer page: a worker thread sends a tool through
 * send_viewer_tool and blocks, while the test thread acts as the page, reading the viewer-tool
 * event and answering through the viewer_tool_reply command. The id in the event ties an answer to
 * its call. The tests go through the ways a call can end: a result, an error, a time limit, a
 * stop, the page closing or a refused event. Before answering, stopping or closing a call they
 * wait for its event, since until then it may not be pending.
 */
#include "app/assistant/viewer_round_trip.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/assistant/assistant_commands.h"
#include "tests/app/app_fixture.h"

namespace lumivane::app {
namespace {

using core::assistant::CallCancel;
using core::assistant::ViewerOutput;
using testing::json_of;
using testing::rejection;
using Outcome = std::expected<ViewerOutput, core::assistant::AiError>;

struct RoundTripTest : ::testing::Test {
  testing::TestApp t;
  // Thirty seconds to become ready and twenty for an answer, whatever the tool's name. Both
  // outlast the ten seconds that payloads() polls, so a missing event is noticed before the call
  // gives up. The worker reads this member, so tests change it only while no call is running.
  ViewerWaits waits{std::chrono::seconds(30),
                    [](std::string_view) { return std::chrono::milliseconds(20000); }};

  // Starts one call on a thread of its own, with a cancel flag of its own.
  std::future<Outcome> start(std::string name, std::string arguments, CallCancel& cancel) {
    // The name and arguments are copied into the thread, but cancel is held by reference and must
    // outlive the call. Tests declare it before the future, whose destructor blocks until the
    // worker is done, so the flag still exists even when a test leaves early.
    return std::async(std::launch::async, [this, name, arguments, &cancel] {
      return send_viewer_tool(t.app(), name, json_of(arguments), cancel, waits);
    });
  }

  // The events of one name, in order, waiting up to 10 s for the `count`-th.
  std::vector<std::string> payloads(std::string_view name, std::size_t count = 0) {
    // The events come from another thread, hence the polling. With the default count of 0 the
    // first look already ends the loop, which gives an immediate snapshot. On a timeout the
    // shorter list is returned, and the caller has to check its size.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> out;
    do {
      out.clear();
      for (const auto& e : t.app().events()) {
        if (e.name == name) out.push_back(e.payload);
      }
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return out;
  }

  CommandReply reply(const std::string& arguments) {
    return t.call("viewer_tool_reply", arguments);
  }
};

// A flag nobody raises and the latest time the clock can express, so that something else has to
// end the call.
CallCancel fresh_cancel() {
  return CallCancel(core::runtime::make_stop_flag(), CallCancel::Clock::time_point::max());
}

// Calls are numbered within one app and each test gets a new one, so the first call of a test is
// call-1.
TEST_F(RoundTripTest, CallsAreNumberedAndAnsweredThroughTheCommand) {
  viewer_ready(t.state());
  CallCancel first_cancel = fresh_cancel();
  auto first = start("navigate_viewer_slice", R"({"slice":3})", first_cancel);
  ASSERT_EQ(payloads("viewer-tool", 1).at(0),
            R"({"id":"call-1","name":"navigate_viewer_slice","args":{"slice":3}})");
  ASSERT_TRUE(reply(R"({"id":"call-1","result":{"slice":3}})").ok);
  auto output = first.get();
  ASSERT_TRUE(output);
  EXPECT_EQ(json::to_json(output->result), R"({"slice":3})");
  EXPECT_FALSE(output->image);

  CallCancel second_cancel = fresh_cancel();
  auto second = start("get_viewer_state", "{}", second_cancel);
  ASSERT_EQ(payloads("viewer-tool", 2).size(), 2u);
  EXPECT_TRUE(payloads("viewer-tool")[1].starts_with(R"({"id":"call-2",)"));
  // A null result is still an answer: the outcome holds a value whose result is null, not an
  // error.
  ASSERT_TRUE(reply(R"({"id":"call-2","result":null})").ok);
  auto state = second.get();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->result.is_null());
  EXPECT_TRUE(payloads("viewer-tool-cancel").empty());
}

TEST_F(RoundTripTest, ViewerErrorsWinOverResults) {
  viewer_ready(t.state());
  CallCancel a = fresh_cancel();
  auto empty_error = start("get_viewer_state", "{}", a);
  payloads("viewer-tool", 1);
  ASSERT_TRUE(reply(R"({"id":"call-1","error":""})").ok);
  auto failed = empty_error.get();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().kind, core::FailureKind::stopped);
  EXPECT_EQ(failed.error().message, "");

  CallCancel b = fresh_cancel();
  auto both = start("get_viewer_state", "{}", b);
  payloads("viewer-tool", 2);
  ASSERT_TRUE(reply(R"({"id":"call-2","error":"No study is open.","result":{"x":1}})").ok);
  EXPECT_EQ(both.get().error().message, "No study is open.");
}

TEST_F(RoundTripTest, UnreadableCaptureKeepsTheCallWaiting) {
  viewer_ready(t.state());
  CallCancel cancel = fresh_cancel();
  auto call = start("capture_viewport", "{}", cancel);
  payloads("viewer-tool", 1);
  // The image must be bare base64, so the data URL prefix makes it unreadable. The rejection goes
  // to whoever sent the reply and leaves call-1 pending, which is why the good reply further down
  // can still use that id.
  EXPECT_EQ(rejection(reply(R"({"id":"call-1","image":"data:image/png;base64,iVBORw=="})")),
            "The capture could not be read.");
  const std::string too_long(kMaxReplyImageChars + 4, 'A');
  EXPECT_EQ(rejection(reply(R"({"id":"call-1","image":")" + too_long + "\"}")),
            "The capture could not be read.");
  ASSERT_TRUE(reply(R"({"id":"call-1","result":{"capturedAt":"x"},"image":"iVBORw=="})").ok);
  auto output = call.get();
  ASSERT_TRUE(output);
  // Six characters before the padding carry 6 · 6 = 36 bits, of which 32 make up these four bytes.
  EXPECT_EQ(output->image, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
}

TEST_F(RoundTripTest, UnknownAndRepeatedRepliesAreIgnored) {
  viewer_ready(t.state());
  EXPECT_EQ(reply(R"({"id":"call-99","result":1})").json, "null");
  CallCancel cancel = fresh_cancel();
  auto call = start("get_viewer_state", "{}", cancel);
  payloads("viewer-tool", 1);
  // The first reply settles the call. The second gets null, whether or not the worker has woken
  // yet, and cannot replace the 1.
  ASSERT_TRUE(reply(R"({"id":"call-1","result":1})").ok);
  EXPECT_EQ(reply(R"({"id":"call-1","result":2})").json, "null");
  EXPECT_EQ(json::to_json(call.get()->result), "1");
}

TEST_F(RoundTripTest, NotReadyInTimeSendsNothing) {
  waits.ready_wait = std::chrono::milliseconds(200);
  CallCancel cancel = fresh_cancel();
  auto outcome = start("get_viewer_state", "{}", cancel).get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "The viewer is still starting. Try again in a moment.");
  EXPECT_TRUE(payloads("viewer-tool").empty());
}

TEST_F(RoundTripTest, ACallBeforeReadyGoesOnOnceTheViewerIsReady) {
  CallCancel cancel = fresh_cancel();
  auto call = start("get_viewer_state", "{}", cancel);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(payloads("viewer-tool").empty());
  ASSERT_TRUE(t.call("viewer_ready").ok);
  payloads("viewer-tool", 1);
  ASSERT_TRUE(reply(R"({"id":"call-1","result":{}})").ok);
  EXPECT_TRUE(call.get());
}

TEST_F(RoundTripTest, TimeLimitAndStopEachWithdrawTheCallOnce) {
  viewer_ready(t.state());
  waits.time_limit = [](std::string_view) { return std::chrono::milliseconds(150); };
  CallCancel patient = fresh_cancel();
  auto timed_out = start("get_viewer_state", "{}", patient).get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "Viewer action cancelled.");
  EXPECT_EQ(payloads("viewer-tool-cancel", 1), (std::vector<std::string>{R"({"id":"call-1"})"}));

  waits.time_limit = [](std::string_view) { return std::chrono::milliseconds(20000); };
  auto stop = core::runtime::make_stop_flag();
  CallCancel stoppable(stop, CallCancel::Clock::time_point::max());
  auto stopped = start("get_viewer_state", "{}", stoppable);
  // The flag may be raised only once the call is out, or there would be nothing to withdraw. The
  // 20 s limit set again above leaves the stop as the reason the call ends.
  payloads("viewer-tool", 2);
  stop->store(true);
  auto outcome = stopped.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, core::FailureKind::stopped);
  EXPECT_EQ(payloads("viewer-tool-cancel", 2),
            (std::vector<std::string>{R"({"id":"call-1"})", R"({"id":"call-2"})"}));
  // A late answer finds nobody waiting.
  EXPECT_EQ(reply(R"({"id":"call-2","result":1})").json, "null");
}

// A call, an MCP agent's as the assistant's, is taken in by the door: counted in the
// state's command tasks while it waits for the page, so that the end stops it and waits
// for it before anything of the state goes.
TEST_F(RoundTripTest, AWaitingCallIsCountedAndTheEndStopsItBeforeTheStateGoes) {
  viewer_ready(t.state());
  CallCancel cancel = fresh_cancel();
  auto call = start("get_viewer_state", "{}", cancel);
  ASSERT_EQ(payloads("viewer-tool", 1).size(), 1u);
  ASSERT_EQ(t.state().command_tasks.running(), 1u);
  // end_state waits for the counted call, so it gets a thread of its own while the test watches
  // the call end.
  std::thread ending([this] { t.app().end_state(); });
  ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Outcome outcome = call.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, core::FailureKind::stopped);
  ending.join();
}

// The page going (a reload, its web process ending, the window closing) ends every call
// that waits on it at once, whatever its own limit; a later call is sent as usual.
TEST_F(RoundTripTest, ThePageGoingEndsEveryWaitingCallAtOnce) {
  viewer_ready(t.state());
  // With fifteen minutes allowed, an end within a second cannot come from the time limit.
  waits.time_limit = [](std::string_view) { return std::chrono::minutes(15); };
  CallCancel a = fresh_cancel(), b = fresh_cancel();
  auto first = start("screen_abdomen", "{}", a);
  auto second = start("get_viewer_state", "{}", b);
  // The two workers race for the numbers, so only the count of events is checked, not which call
  // got which id.
  ASSERT_EQ(payloads("viewer-tool", 2).size(), 2u);
  const auto closed_at = std::chrono::steady_clock::now();
  close_pending_viewer_calls(t.state());
  for (auto* call : {&first, &second}) {
    ASSERT_EQ(call->wait_for(std::chrono::seconds(1)), std::future_status::ready);
    auto outcome = call->get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "The viewer closed before answering.");
    EXPECT_EQ(outcome.error().kind, core::FailureKind::unreachable);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, std::chrono::seconds(1));
  // Nobody is left to withdraw them from; their late answers find nobody waiting.
  EXPECT_TRUE(payloads("viewer-tool-cancel").empty());
  EXPECT_EQ(reply(R"({"id":"call-1","result":1})").json, "null");

  CallCancel c = fresh_cancel();
  auto third = start("get_viewer_state", "{}", c);
  ASSERT_EQ(payloads("viewer-tool", 3).size(), 3u);
  ASSERT_TRUE(reply(R"({"id":"call-3","result":3})").ok);
  EXPECT_EQ(json::to_json(third.get()->result), "3");
}

TEST_F(RoundTripTest, AnEventThatCannotBeDeliveredFailsTheCallAtOnce) {
  viewer_ready(t.state());
  t.app().refuse_delivery("the window shows no page");
  CallCancel cancel = fresh_cancel();
  auto call = start("get_viewer_state", "{}", cancel);
  // The fixture allows 20 s for an answer, so being ready within one shows that the call did not
  // wait for it.
  ASSERT_EQ(call.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  auto outcome = call.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Could not reach the viewer: the window shows no page");
  EXPECT_TRUE(payloads("viewer-tool").empty());
  // The call is withdrawn as any other that ends unanswered.
  EXPECT_EQ(payloads("viewer-tool-cancel", 1), (std::vector<std::string>{R"({"id":"call-1"})"}));
}

}  // namespace
}  // namespace lumivane::app
