/*
 * Runs the local assistant's warm-up against installed test packs and checks the requests sent,
 * the notices shown and the failures reported. The fixture directs the application to the packs
 * and turns local mode on; the tests then read two records, the application's runtime events and
 * the server's log. The events pile up over a whole test, while the log begins again with each
 * server start, so the two are counted differently. A server keeps running between calls, so a
 * test that wants a new warm-up has to stop it first.
 */
#include "app/ai/warm_up.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ai/provider_host.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/local_models/local_servers_access.h"
#include "core/net/policy.h"
#include "protocol/events/table.h"
#include "tests/app/app_fixture.h"
#include "tests/core/local/installed_packs.h"
#include "tests/support/child_pids.h"
#include "tests/support/run_task.h"
#include "tests/support/scoped_env.h"

namespace lumivane::app {
namespace {

namespace fs = std::filesystem;

// A null text takes the current notice off the line.
const std::string kCleared = R"({"kind":"assistant","text":null})";

// Builds the payload by joining strings, so the text must not need JSON escaping. Payloads are
// compared as whole strings, member order included.
std::string notice(const std::string& text) {
  return R"({"kind":"assistant","text":")" + text + "\"}";
}

// The installed packs of the server tests, whose llama-server is the fake one; it logs
// every chat request it gets.
class WarmUp : public ::testing::Test {
 protected:
  // The models folder is put in the environment before the body creates the application.
  WarmUp() : models_("LUMIVANE_MODELS_DIR", packs_.store().modelsDir.c_str()) {
    app_.emplace();
    // The application keeps a pointer to this catalogue, so `packs_` has to outlive it.
    app_->state().local_runtime->catalog = &packs_.catalog();
    core::net::set_local_mode(true);
  }
  // The order matters: the application must be gone before the children are counted, since a
  // server it still holds would count as left behind. Local mode is set through a free function,
  // not on the application, so it is turned off here for the tests that follow.
  ~WarmUp() override {
    core::net::set_local_mode(false);
    app_.reset();
    EXPECT_TRUE(lumivane::testing::child_pids().empty()) << "a child process was left behind";
  }

  CommandReply warm_up() { return app_->call("local_assistant_warm_up"); }
  // Gives every runtime event since the application was created, not just those of the last call.
  std::vector<std::string> runtime_events() {
    std::vector<std::string> out;
    for (const events::Event& e : app_->app().events()) {
      if (e.name == events::kLocalRuntime.name) out.push_back(e.payload);
    }
    return out;
  }
  // The chat requests the server has logged.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    std::istringstream log(
        lumivane::testing::read_text(packs_.store().modelsDir / "logs" / "llama-server.log"));
    for (std::string line; std::getline(log, line);) {
      // Dropping the five characters of "chat " leaves the request's JSON body.
      if (line.starts_with("chat ")) out.push_back(line.substr(5));
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse: `models_` reads its path from
  // `packs_`. The application is optional so that the destructor can end it early.
  lumivane::testing::InstalledPacks packs_;
  lumivane::testing::ScopedEnv models_;
  // Keeps a choice made in the surrounding environment out of the tests, which expect the default
  // pack unless they choose one.
  lumivane::testing::ScopedEnv no_choice_{"LOCAL_ASSISTANT", nullptr};
  std::optional<testing::TestApp> app_;
};

TEST_F(WarmUp, OneShortRequestPerServerStart) {
  EXPECT_EQ(warm_up().json, "null");
  const std::vector<std::string> sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  const json::Value body = testing::json_of(sent[0]);
  // One token is enough because the answer is not wanted: the request is there to make the server
  // read the instructions and tools.
  EXPECT_EQ(body.as_object().find("max_tokens")->as_u64(), 1u);
  EXPECT_EQ(body.as_object().find("model")->as_string(), "fake-4b");
  EXPECT_EQ(body.as_object().find("tools")->as_array().size(), 10u);
  // The whole sequence is compared, so each notice must be cleared before the next one or the end.
  EXPECT_EQ(runtime_events(),
            (std::vector<std::string>{
                notice("Loading Fake 4B on this computer\u2026"), kCleared,
                notice("Preparing Fake 4B: it reads its instructions once (about a minute)\u2026"),
                kCleared}));

  // The same server, warmed up already: no request.
  EXPECT_EQ(warm_up().json, "null");
  EXPECT_EQ(requests().size(), 1u);

  // A new start of the server is warmed up again.
  core::local::force_stop_local_server(app_->state().local_runtime->servers,
                                       core::local::PackKind::assistant);
  EXPECT_EQ(warm_up().json, "null");
  EXPECT_EQ(requests().size(), 1u) << "the log is begun again for each start";
  EXPECT_NE(requests()[0].find(R"("max_tokens":1)"), std::string::npos);
}

// The warm-up starts the pack the assistant would use: the chosen one, or the default
// (the highest rank) when the choice cannot serve.
TEST_F(WarmUp, WarmsTheChosenPackOrTheDefaultWhenTheChoiceCannotServe) {
  // The rows share one application and one set of packs, and the file removed for the last row is
  // not put back, so that row has to stay last.
  const struct {
    const char* setting;
    bool small_whole;  // the small pack's model file in place
    const char* model;
    const char* name;
  } cases[] = {{"fake-2b", true, "fake-2b", "Fake 2B"},
               {"fake-seg", true, "fake-4b", "Fake 4B"},
               {"fake-2b", false, "fake-4b", "Fake 4B"}};
  const core::local::FileEntry& small_model =
      core::local::find_part(packs_.catalog(), "fake-2b-files")->files.at("linux-x86_64").front();
  for (const auto& c : cases) {
    lumivane::testing::ScopedEnv choice("LOCAL_ASSISTANT", c.setting);
    if (!c.small_whole) fs::remove(*core::local::downloaded_file_path(packs_.store(), small_model));
    // Marks where this row's events start. Without it the last row would pass on the "Preparing
    // Fake 4B" notice left by the row before.
    const std::size_t before = runtime_events().size();
    EXPECT_EQ(warm_up().json, "null") << c.setting;
    const std::vector<std::string> sent = requests();
    ASSERT_EQ(sent.size(), 1u) << c.setting;
    EXPECT_EQ(testing::json_of(sent[0]).as_object().find("model")->as_string(), c.model)
        << c.setting;
    const std::vector<std::string> seen = runtime_events();
    EXPECT_NE(std::find(seen.begin() + before, seen.end(),
                        notice(std::string("Preparing ") + c.name +
                               ": it reads its instructions once (about a minute)\u2026")),
              seen.end())
        << c.setting;
    // The next row needs a new start to get a request: the last two rows both end on fake-4b, and
    // a server still running would be warm already.
    core::local::force_stop_local_server(app_->state().local_runtime->servers,
                                         core::local::PackKind::assistant);
  }
}

// Choosing or deleting a pack stops the assistant server, so that the next start
// serves the new choice.
TEST_F(WarmUp, UseAndDeleteStopTheRunningServerForTheNextChoice) {
  core::local::LocalServers& servers = app_->state().local_runtime->servers;
  const auto pack_call = [this](const char* command, const char* pack_id) {
    return app_->call(command, std::string(R"({"packId":")") + pack_id + "\"}");
  };
  ASSERT_EQ(warm_up().json, "null");
  ASSERT_EQ(core::local::running_pack_id(servers, core::local::PackKind::assistant), "fake-4b");

  ASSERT_TRUE(pack_call("local_model_use", "fake-2b").ok);
  // Checked before the next warm-up, so the command itself must have stopped the server. The
  // application's own record and the actual child processes are checked separately.
  EXPECT_EQ(core::local::running_pack_id(servers, core::local::PackKind::assistant), std::nullopt);
  EXPECT_TRUE(lumivane::testing::child_pids().empty());
  ASSERT_EQ(warm_up().json, "null");
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(testing::json_of(requests()[0]).as_object().find("model")->as_string(), "fake-2b");

  ASSERT_TRUE(pack_call("local_model_delete", "fake-2b").ok);
  EXPECT_EQ(core::local::running_pack_id(servers, core::local::PackKind::assistant), std::nullopt);
  EXPECT_TRUE(lumivane::testing::child_pids().empty());
  ASSERT_EQ(warm_up().json, "null");
  // The deleted pack was the chosen one, so the warm-up falls back to the default.
  EXPECT_EQ(testing::json_of(requests().at(0)).as_object().find("model")->as_string(), "fake-4b");
}

TEST_F(WarmUp, NothingHappensOutsideLocalMode) {
  // Undoes what the fixture's constructor set. The reply is the same "null" as after a real
  // warm-up, so only the missing events and log file show that no server was started.
  core::net::set_local_mode(false);
  EXPECT_EQ(warm_up().json, "null");
  EXPECT_TRUE(runtime_events().empty());
  EXPECT_FALSE(fs::exists(packs_.store().modelsDir / "logs" / "llama-server.log"));
}

TEST_F(WarmUp, WithoutAnInstalledAssistantPackItIsRefusedAndTheLineCleared) {
  fs::remove_all(packs_.store().modelsDir / "files");
  EXPECT_EQ(testing::rejection(warm_up()), "No local assistant model is installed.");
  // The clearing event is sent even though no notice came before it.
  EXPECT_EQ(runtime_events(), std::vector<std::string>{kCleared});
}

// The warm-up and the opening of the assistant's client fail with the start's kind: a
// server program that cannot run, one that exits while starting, then no assistant pack.
TEST_F(WarmUp, FailsWithTheKindOfTheStart) {
  using K = core::FailureKind;
  const fs::path server = core::local::part_dir(packs_.store(), "llama-server") / "llama-server";
  // The rows run in order on the same files, and the last removes them all, so it cannot move up.
  // Warm-up and client must agree on the kind but not on the wording: without a pack, each has its
  // own sentence.
  const struct {
    const char* what;
    const char* server;  // the server program's text, none to remove every model file
    fs::perms perms;
    K kind;
    const char* warm_up;  // the start of each sentence
    const char* client;
  } cases[] = {
      {"a server that cannot run", "#!/bin/sh\n", fs::perms::owner_read, K::storage,
       "Could not start ", "Could not start "},
      {"a server that exits", "#!/bin/sh\necho a\nexit 1\n", fs::perms::owner_all, K::unreachable,
       "The local model server stopped while starting.",
       "The local model server stopped while starting."},
      {"no pack", nullptr, fs::perms::none, K::refused, "No local assistant model is installed.",
       "Download a model for this computer in Settings \u203a AI to use the assistant."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.server != nullptr) {
      // The first row leaves the program without write permission, so it is removed first, not
      // overwritten.
      fs::remove(server);
      lumivane::testing::write_file(server, c.server);
      fs::permissions(server, c.perms);
    } else {
      fs::remove_all(packs_.store().modelsDir / "files");
    }
    // Called directly, not through the command, because the test needs the failure's kind as well
    // as its text.
    const auto warmed = lumivane::testing::run(warm_up_local_assistant(app_->app(), app_->state()));
    ASSERT_FALSE(warmed);
    EXPECT_EQ(warmed.error().kind, c.kind);
    EXPECT_TRUE(warmed.error().message.starts_with(c.warm_up)) << warmed.error().message;
    const auto opened = AppProviderHost(app_->app()).open_local_client();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, c.kind);
    EXPECT_TRUE(opened.error().message.starts_with(c.client)) << opened.error().message;
  }
}

}  // namespace
}  // namespace lumivane::app
