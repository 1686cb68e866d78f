// The end of the program: the door closes, every command taken and every job is stopped
// and waited for while the whole state is there, then the state goes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/app_state.h"
#include "app/headless/headless_session.h"
#include "app/mcp/mcp_commands.h"
#include "app/mcp/mcp_slot.h"
#include "app/top/dispatcher.h"
#include "core/runtime/stop_flag.h"
#include "protocol/events/table.h"
#include "tests/app/app_fixture.h"

namespace lumivane::app {
namespace {

using testing::json_of;
using testing::kPydicomFiles;
using testing::TestApp;

// Commands taken just before the end, while the main thread is still busy with what came
// before them: each is answered once, with its result or with its own stop, and never finds
// the state gone; a command that comes once the end has begun is told so.
TEST(AppStateEnd, CommandsTakenJustBeforeTheEndAreAnsweredBeforeTheStateGoes) {
  TestApp t;
  const std::filesystem::path folder = t.dir() / "images";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kPydicomFiles / "CT_small.dcm", folder / "CT_small.dcm");
  const std::string import_line = R"({"id":"import_paths","cmd":"import_paths","args":{"paths":[)" +
                                  json::to_json(folder.string()) + "]}}";
  const std::string lines[] = {
      R"({"id":"mcp_status","cmd":"mcp_status"})",
      R"({"id":"list_studies","cmd":"list_studies"})",
      R"({"id":"settings_get","cmd":"settings_get"})",
      import_line,
      R"({"id":"review_status","cmd":"review_status"})",
  };
  std::mutex mutex;
  std::vector<json::Value> replies;
  {
    std::string line;  // the pieces of the line being written
    HeadlessSession session(t.app(), [&](std::string_view piece, bool line_ends) {
      line += piece;
      if (!line_ends) return;
      auto parsed = json::parse(line);
      line.clear();
      ASSERT_TRUE(parsed);
      if (parsed->as_object().find("type")->as_string() != "reply") return;
      std::lock_guard lock(mutex);
      replies.push_back(*parsed);
    });
    // The main thread is held, so that the commands are still queued when the end begins.
    t.app().run_on_main([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    for (const std::string& line : lines) session.handle_line(line);
    std::thread ending([&] { t.app().end_state(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.handle_line(R"({"id":"late","cmd":"list_studies"})");
    ending.join();
    EXPECT_EQ(t.app().state(), nullptr);
    session.wait_idle();
  }
  std::map<std::string, std::vector<json::Value>> by_id;
  for (const json::Value& reply : replies) {
    by_id[reply.as_object().find("id")->as_string()].push_back(reply);
  }
  ASSERT_EQ(by_id.size(), std::size(lines) + 1);
  for (const auto& [id, answers] : by_id) {
    SCOPED_TRACE(id);
    ASSERT_EQ(answers.size(), 1u);
    const json::Object& reply = answers[0].as_object();
    if (id == "late") {
      EXPECT_EQ(reply.find("error")->as_string(), "Lumivane is closing.");
    } else if (id == "import_paths") {
      // Stopped by the end, or refused its start by it, and saying so.
      const std::string error = reply.find("error")->as_string();
      EXPECT_TRUE(error == "Cancelled." || error == "Lumivane is closing.") << error;
    } else {
      EXPECT_TRUE(reply.find("ok")->as_bool()) << json::to_json(answers[0]);
    }
  }
}

// An import that runs when the program ends is stopped and waited for by the state's own
// end, though nothing names it there: its call is answered before the state is gone.
TEST(AppStateEnd, AnImportStillRunningEndsBeforeTheState) {
  std::promise<void> started;
  std::atomic<bool> progressed{false};
  std::atomic<bool> answered{false};
  TestApp t;
  const std::filesystem::path folder = t.dir() / "images";
  std::filesystem::create_directories(folder);
  for (const char* name : {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm", "JPEG2000.dcm"}) {
    std::filesystem::copy_file(kPydicomFiles / name, folder / name);
  }
  // The first progress line holds the import until the end of the state stops it; then
  // it is slow to end, so that only a wait for it sees it end.
  t.app().set_event_listener([&](const events::Event& event) {
    if (event.name != events::kImportProgress.name || progressed.exchange(true)) return;
    const core::runtime::StopFlag stop = t.state().import_cancel.stop_flag();
    started.set_value();
    core::runtime::sleep_unless_stopped(*stop, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  CommandCall call{"import_paths", json_of(R"({"paths":[")" + folder.string() + R"("]})"),
                   [&](CommandReply) { answered = true; }};
  dispatch_or_reject(t.app(), call);
  started.get_future().wait();
  t.app().end_state();
  EXPECT_TRUE(answered);
  EXPECT_EQ(t.app().state(), nullptr);
  t.app().set_event_listener(nullptr);
}

// A run of the MCP server that throws ends as a failure of its own: the program still ends.
TEST(AppStateEnd, AnMcpRunThatThrowsLetsTheProgramEnd) {
  TestApp t;
  t.state().mcp->wait_for_runs();  // setup's own run
  std::atomic<int> runs{0};
  t.state().mcp->run_starting = [&runs] {
    ++runs;
    throw std::runtime_error("a run's fault");
  };
  run_mcp_server(t.app());
  run_mcp_server(t.app());
  t.state().mcp->wait_for_runs();
  EXPECT_EQ(runs, 2);
  t.app().end_state();
  EXPECT_EQ(t.app().state(), nullptr);
}

// What work queues for the main thread as it ends, behind a slow job there, runs before
// the state goes: the end drains the main thread's queue after its join.
TEST(AppStateEnd, TheMainThreadsQueueRunsBeforeTheStateGoes) {
  TestApp t;
  std::atomic<bool> ran{false};
  std::atomic<bool> saw_state{false};
  std::optional<core::runtime::JobGroup::Mark> mark = t.state().command_tasks.mark();
  ASSERT_TRUE(mark);
  std::thread worker([&, mark = std::move(*mark)]() mutable {
    while (!mark.stop_flag()->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.app().run_on_main([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    t.app().run_on_main([&] {
      saw_state = t.app().state() != nullptr;
      ran = true;
    });
    mark.release();
  });
  t.app().end_state();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(saw_state);
  worker.join();
}

}  // namespace
}  // namespace lumivane::app
