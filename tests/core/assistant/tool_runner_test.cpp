/*
 * Runs viewer tools against a fake executor that hands out queued answers and records the calls it
 * gets. run_viewer_tool looks at the stop flag, validates the arguments, calls the executor and
 * ends with a JSON value or an AiError whose kind tells a stop from a timeout or a refusal.
 * run_tool_with_progress goes through the same steps, but also sends status events to a sink and
 * remembers the last repeatable operation. There a failed tool is still a value carrying its error
 * text, while a stop is an error.
 */
#include "core/assistant/tool_runner.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/assistant/tool_progress.h"
#include "protocol/json/json.h"
#include "protocol/tools/viewer_tools.h"
#include "tests/core/assistant/fake_executor.h"
#include "tests/support/json_text.h"

namespace lumivane::core::assistant {
namespace {

using testing::FakeExecutor;
using testing::output_of;

using lumivane::testing::parsed;

std::chrono::milliseconds short_limit(std::string_view) {
  return std::chrono::milliseconds(100);
}

TEST(RunViewerToolTest, StopFlagAlreadySetSendsNothing) {
  FakeExecutor viewer;
  auto stop = core::runtime::make_stop_flag();
  stop->store(true);
  // The tool name is unknown as well, so getting `stopped` rather than `invalid_data` shows that
  // the flag is read before validation.
  auto outcome = run_viewer_tool(viewer, "no_such_tool", parsed("{}"), stop);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, core::FailureKind::stopped);
  EXPECT_TRUE(viewer.calls().empty());
}

TEST(RunViewerToolTest, ValidationFailuresNeverReachTheViewer) {
  FakeExecutor viewer;
  auto stop = core::runtime::make_stop_flag();
  auto unknown = run_viewer_tool(viewer, "no_such_tool", parsed("{}"), stop);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), (AiError{core::FailureKind::invalid_data, "Unknown viewer tool."}));
  auto invalid = run_viewer_tool(viewer, "navigate_viewer_slice", parsed(R"({"slice":0})"), stop);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, core::FailureKind::invalid_data);
  EXPECT_TRUE(invalid.error().message.starts_with(
      "Input validation error: Invalid arguments for tool navigate_viewer_slice: "))
      << invalid.error().message;
  EXPECT_TRUE(viewer.calls().empty());
}

TEST(RunViewerToolTest, TheViewerGetsTheValidatedArguments) {
  FakeExecutor viewer;
  viewer.answer(output_of(parsed(R"({"ok":true})")));
  auto outcome =
      run_viewer_tool(viewer, "add_report_observation", parsed(R"({"text":"  small nodule  "})"),
                      core::runtime::make_stop_flag());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(json::to_json(*outcome), R"({"ok":true})");
  ASSERT_EQ(viewer.calls().size(), 1u);
  // Validation returns a trimmed copy of the text, and that copy is what has to be sent, not the
  // caller's arguments.
  EXPECT_EQ(json::to_json(viewer.calls()[0].arguments), R"({"text":"small nodule"})");
}

TEST(RunViewerToolTest, TimeLimitCancelsTheCall) {
  FakeExecutor viewer;  // never answers
  auto outcome = run_viewer_tool(viewer, "get_viewer_state", parsed("{}"),
                                 core::runtime::make_stop_flag(), short_limit);
  ASSERT_FALSE(outcome);
  // The time limit, not the caller, ended it.
  EXPECT_EQ(outcome.error(), (AiError{core::FailureKind::timed_out, "Viewer action cancelled."}));
  // Giving up on the wait is not enough: the executor must also be told to cancel, or its call
  // would go on after the result is no longer wanted.
  EXPECT_TRUE(viewer.cancel_was_set());
}

TEST(RunViewerToolTest, StopDuringTheCallEndsItStopped) {
  FakeExecutor viewer;
  auto stop = core::runtime::make_stop_flag();
  // The thread holds its own copy of the handle, which refers to the same flag. The call below
  // passes no time limit of its own, so the short one cannot end it first.
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop->store(true);
  });
  auto outcome = run_viewer_tool(viewer, "get_viewer_state", parsed("{}"), stop);
  // Joined before the first assertion, because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the program.
  stopper.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, core::FailureKind::stopped);
}

TEST(RunViewerToolTest, ViewerErrorsAreCutToThreeHundredUnitsAtWholeCharacters) {
  FakeExecutor viewer;
  using Kind = core::FailureKind;
  // The three queued answers are used up in order by the three calls below, so answers and calls
  // have to stay in step.
  viewer.answer(std::unexpected(AiError{Kind::refused, std::string(500, 'e')}));
  // 299 units, then a character of two units that would straddle the limit.
  viewer.answer(
      std::unexpected(AiError{Kind::unreachable, std::string(299, 'e') + "\xF0\x9F\x98\x80tail"}));
  viewer.answer(std::unexpected(AiError::stopped()));  // the executor gave up on its own
  auto stop = core::runtime::make_stop_flag();
  // The viewer's own kinds are kept.
  EXPECT_EQ(run_viewer_tool(viewer, "get_viewer_state", parsed("{}"), stop).error(),
            (AiError{Kind::refused, std::string(300, 'e')}));
  EXPECT_EQ(run_viewer_tool(viewer, "get_viewer_state", parsed("{}"), stop).error(),
            (AiError{Kind::unreachable, std::string(299, 'e')}));
  // The caller's flag was never set, so a `stopped` from the executor itself must not look like
  // the user's stop; it is reported as a timeout.
  EXPECT_EQ(run_viewer_tool(viewer, "get_viewer_state", parsed("{}"), stop).error(),
            (AiError{Kind::timed_out, "Viewer action cancelled."}));
}

TEST(AttachCaptureImageTest, ImageJoinsAnObjectOrReplacesAnythingElse) {
  const std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G'};
  EXPECT_EQ(json::to_json(attach_capture_image({parsed(R"({"captureId":"c1"})"), bytes})),
            R"({"captureId":"c1","image":{"mimeType":"image/png","data":"iVBORw=="}})");
  // An existing image key is overwritten where it stands, so it stays ahead of b; a new one is
  // added at the end. Without bytes, the last case, the value comes back unchanged even if it is
  // no object.
  EXPECT_EQ(json::to_json(attach_capture_image({parsed(R"({"image":1,"b":2})"), bytes})),
            R"({"image":{"mimeType":"image/png","data":"iVBORw=="},"b":2})");
  EXPECT_EQ(json::to_json(attach_capture_image({json::Value(), bytes})),
            R"({"image":{"mimeType":"image/png","data":"iVBORw=="}})");
  EXPECT_EQ(json::to_json(attach_capture_image({parsed("[1]"), std::nullopt})), "[1]");
}

// GoogleTest makes a new fixture for each test, so `seen`, `last` and the stop flag start out
// fresh. Within one test they carry over from call to call.
struct ProgressFixture : ::testing::Test {
  std::vector<events::ChatEvent> seen;
  ChatEventSink sink = [this](const events::ChatEvent& e) { seen.push_back(e); };
  std::optional<NavigatorOperation> last;
  FakeExecutor viewer;
  core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  // Built from the members above, which are initialised in the order they are declared, so it has
  // to stay below them.
  OperationRunner runner{viewer, sink, stop, last, short_limit};

  // Gives each event as its status in JSON, quotes included, then a colon and the detail if there
  // is one, as in `"error":No series is open.`. An event of another kind makes std::get throw,
  // which fails the test.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : seen) {
      const auto& tool = std::get<events::chat_event::Tool>(e);
      out.push_back(json::to_json(events::ToolStatus(tool.status)) +
                    (tool.detail ? ":" + *tool.detail : ""));
    }
    return out;
  }
};

TEST_F(ProgressFixture, RepeatableSuccessBecomesTheLastOperation) {
  viewer.answer(output_of(parsed(R"({"slice":4})")));
  const NavigatorOperation step{"nav_00000001", "step_viewer_slice",
                                parsed(R"({"direction":"next","count":1})")};
  auto outcome = run_tool_with_progress(runner, step);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->result);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->id, "nav_00000001");
  EXPECT_EQ(statuses(), (std::vector<std::string>{R"("running")", R"("done")"}));
  EXPECT_EQ(std::get<events::chat_event::Tool>(seen[0]).title,
            tools::find_viewer_tool("step_viewer_slice")->title);
}

TEST_F(ProgressFixture, FailureIsShownAndLeavesTheLastOperation) {
  viewer.answer(std::unexpected(AiError{core::FailureKind::refused, "No series is open."}));
  const NavigatorOperation step{"nav_00000002", "step_viewer_slice",
                                parsed(R"({"direction":"next","count":1})")};
  auto outcome = run_tool_with_progress(runner, step);
  // The refusal arrives inside a successful outcome, as its error text, so a caller has to look at
  // both levels.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, "No series is open.");
  EXPECT_FALSE(last);
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{R"("running")", R"("error":No series is open.)"}));
}

TEST_F(ProgressFixture, StoppedShowsOnlyRunningAndUnknownToolsTitleThemselves) {
  stop->store(true);
  auto stopped = run_tool_with_progress(runner, {"nav_3", "get_viewer_state", parsed("{}")});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, core::FailureKind::stopped);
  // The running event goes out before the stop flag is noticed, and no closing event follows it.
  EXPECT_EQ(statuses(), (std::vector<std::string>{R"("running")"}));

  // The runner shares the flag and the sink with the fixture, so both must be reset before it is
  // used again.
  seen.clear();
  stop->store(false);
  auto unknown = run_tool_with_progress(runner, {"nav_4", "no_such_tool", parsed("{}")});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(std::get<events::chat_event::Tool>(seen[0]).title, "no_such_tool");
}

}  // namespace
}  // namespace lumivane::core::assistant
