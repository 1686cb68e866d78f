// The end of the program is the end of the state: its members end in the reverse of
// their order, each job's owner stopping and joining its jobs, so the layout decides what
// a job may still use while it ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "app/base/app_state.h"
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

// A slot whose jobs use another slot comes after it, so that its jobs have ended before
// the other goes; the command tasks, which may use anything, come last.
TEST(AppStateLayout, EachSlotComesAfterWhatItsJobsUse) {
  TestApp t;
  const AppState& s = t.state();
  const auto at = [](const auto& member) { return static_cast<const void*>(&member); };
  const std::map<std::string_view, const void*> members = {
      {"secrets", at(s.secrets)},
      {"library", at(s.library)},
      {"frame_cache", at(s.frame_cache)},
      {"chosen_paths", at(s.chosen_paths)},
      {"thumbnails", at(s.thumbnails)},
      {"report_templates", at(s.report_templates)},
      {"label_volumes", at(s.label_volumes)},
      {"brevix_results", at(s.brevix_results)},
      {"settings", at(s.settings)},
      {"workspace", at(s.workspace)},
      {"scheme_requests_end", at(s.scheme_requests_end)},
      {"local_runtime", at(s.local_runtime)},
      {"ai_setup", at(s.ai_setup)},
      {"accounts", at(s.accounts)},
      {"assistant", at(s.assistant)},
      {"voice", at(s.voice)},
      {"report_run", at(s.report_run)},
      {"scan_review", at(s.scan_review)},
      {"anatomy_jobs", at(s.anatomy_jobs)},
      {"import_cancel", at(s.import_cancel)},
      {"mcp", at(s.mcp)},
      {"updates", at(s.updates)},
      {"command_tasks", at(s.command_tasks)},
  };
  struct Use {
    std::string_view user;
    std::string_view used;  // ends after `user`
  };
  const Use uses[] = {
      // The scheme's requests read the library and the caches.
      {"scheme_requests_end", "library"},
      {"scheme_requests_end", "frame_cache"},
      {"scheme_requests_end", "thumbnails"},
      {"scheme_requests_end", "label_volumes"},
      {"scheme_requests_end", "brevix_results"},
      // The AI setup's work stops the local servers.
      {"ai_setup", "local_runtime"},
      // The sign-ins store tokens and report the AI setup.
      {"accounts", "secrets"},
      {"accounts", "settings"},
      {"accounts", "ai_setup"},
      // A chat turn reads the settings and the accounts and runs on the local servers.
      {"assistant", "settings"},
      {"assistant", "local_runtime"},
      {"assistant", "ai_setup"},
      {"assistant", "accounts"},
      {"voice", "settings"},
      {"report_run", "report_templates"},
      {"report_run", "ai_setup"},
      {"report_run", "accounts"},
      {"scan_review", "frame_cache"},
      {"scan_review", "ai_setup"},
      {"scan_review", "accounts"},
      {"anatomy_jobs", "frame_cache"},
      {"anatomy_jobs", "label_volumes"},
      {"anatomy_jobs", "brevix_results"},
      {"anatomy_jobs", "local_runtime"},
      // An import stores in the library and asks the scheme for thumbnails.
      {"import_cancel", "library"},
      {"import_cancel", "chosen_paths"},
      {"import_cancel", "scheme_requests_end"},
      // The MCP server's runs read the settings and the secrets; its tool calls wait on
      // the assistant's viewer calls.
      {"mcp", "settings"},
      {"mcp", "secrets"},
      {"mcp", "assistant"},
      // The updater's installation looks at the running jobs.
      {"updates", "workspace"},
      {"updates", "scan_review"},
      {"updates", "import_cancel"},
      {"updates", "local_runtime"},
  };
  const std::less<const void*> before;
  for (const Use& use : uses) {
    EXPECT_TRUE(before(members.at(use.used), members.at(use.user)))
        << use.user << " must come after " << use.used;
  }
  for (const auto& [name, member] : members) {
    if (name != "command_tasks") EXPECT_TRUE(before(member, members.at("command_tasks"))) << name;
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

}  // namespace
}  // namespace lumivane::app
