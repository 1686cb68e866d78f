/*
 * Tests the local assistant with a real child process serving an installed test pack. Opening the
 * provider starts the server; each call then takes a lease on it and gives it back when the reply
 * is complete or the stream is read out or dropped. The tests follow this through the number of
 * leases and the running pack's id. watch_local_server stops a server that is no longer needed,
 * but only once no lease is held.
 */
#include "app/ai/local_assistant.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/ai/ai_setup_slot.h"
#include "app/ai/model_factories.h"
#include "app/base/app_state.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/local_models/local_servers_access.h"
#include "core/ai/json_access.h"
#include "core/ai/local/provider.h"
#include "core/ai/responses.h"
#include "core/local/local_servers.h"
#include "protocol/events/table.h"
#include "tests/app/app_fixture.h"
#include "tests/core/local/installed_packs.h"
#include "tests/support/child_pids.h"
#include "tests/support/run_task.h"
#include "tests/support/scoped_env.h"

namespace lumivane::app {
namespace {

namespace ai = core::ai;
namespace local = core::local;
using lumivane::testing::run;

// Sets up an app whose models folder and catalog come from the installed test packs, and checks at
// the end that no server process outlives it.
class LocalAssistant : public ::testing::Test {
 protected:
  // The models folder has to be in the environment before the app is created, so the app is made
  // in the body and not as an ordinary member. The memory figure is fixed at 64 GB to keep the
  // result independent of the machine, and the short retry lets the stop task act quickly.
  LocalAssistant() : models_("LUMIVANE_MODELS_DIR", packs_.store().modelsDir.c_str()) {
    app_.emplace();
    state().local_runtime->catalog = &packs_.catalog();
    state().local_runtime->available_memory = [] { return std::uint64_t{64'000'000'000}; };
    state().ai_setup->local_stop_retry = std::chrono::milliseconds(100);
  }
  // The app is destroyed by hand so its servers have ended before the child processes are counted;
  // left to the member's own destructor, it would go only after this body.
  ~LocalAssistant() override {
    app_.reset();
    EXPECT_TRUE(lumivane::testing::child_pids().empty()) << "a child process was left behind";
  }

  AppState& state() { return app_->state(); }
  // Zero means a server is there with no lease on it, which is not the same as an empty value.
  std::optional<std::uint64_t> in_use() {
    return local::server_in_use(state().local_runtime->servers, local::PackKind::assistant);
  }
  std::optional<std::string> running() {
    return local::running_pack_id(state().local_runtime->servers, local::PackKind::assistant);
  }
  // Counts only the runtime events that mention "Loading", so the number rises when a server is
  // started and not when a call finds one running.
  std::size_t start_notices() {
    std::size_t n = 0;
    for (const events::Event& e : app_->app().events()) {
      if (e.name == events::kLocalRuntime.name && e.payload.find("Loading") != std::string::npos)
        ++n;
    }
    return n;
  }
  // For a local provider the api_key field carries the id of the pack to start. On failure this
  // returns null after reporting the error, so each test has to check the client before using it.
  ai::ModelClientHandle open_local() {
    ai::AiConfig config;
    config.kind = ai::ProviderKind::local;
    config.api_key = "fake-4b";
    auto client = run(open_assistant_provider(app_->app(), config));
    EXPECT_TRUE(client) << client.error();
    return client ? *client : nullptr;
  }
  static ai::ResponsesBody request(bool stream = false) {
    return testing::json_of(stream ? R"({"model":"fake-4b","input":"hi","stream":true})"
                                   : R"({"model":"fake-4b","input":"hi"})");
  }
  // Waits, generously, until `done` holds.
  template <class F>
  static bool eventually(F done) {
    // Up to 600 pauses of 50 ms, about 30 seconds; the condition is then asked a last time, so a
    // change during the final pause still counts.
    for (int i = 0; i < 600 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  }

  // The order matters: models_ takes its path from packs_ while being constructed, and both have
  // to outlive the app.
  lumivane::testing::InstalledPacks packs_;
  lumivane::testing::ScopedEnv models_;
  std::optional<testing::TestApp> app_;
};

TEST_F(LocalAssistant, TheFactoryStartsTheServerAndLeavesItIdle) {
  const auto client = open_local();
  ASSERT_NE(client, nullptr);
  EXPECT_NE(dynamic_cast<const LocalAssistantClient*>(client.get()), nullptr);
  EXPECT_EQ(running(), "fake-4b");
  EXPECT_EQ(in_use(), 0u);
  EXPECT_EQ(start_notices(), 1u);

  // Requests find it running: no second start.
  const auto reply = run(client->complete(request(), core::runtime::make_stop_flag()));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(ai::collect_output_text(*reply), "Hello.");
  EXPECT_EQ(in_use(), 0u);
  EXPECT_EQ(start_notices(), 1u);
}

TEST_F(LocalAssistant, AFailedCallLeavesNoLeaseTaken) {
  const auto client = open_local();
  ASSERT_NE(client, nullptr);
  const core::runtime::StopFlag stopped = core::runtime::make_stop_flag();
  // Raised before the call, so the request is sure to end as stopped, and the lease count shows
  // that this way out gives the lease back too.
  stopped->store(true);
  const auto reply = run(client->complete(request(), stopped));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, core::FailureKind::stopped);
  EXPECT_EQ(in_use(), 0u);
}

TEST_F(LocalAssistant, AStreamHoldsTheServerUntilItIsDropped) {
  const auto client = open_local();
  ASSERT_NE(client, nullptr);
  auto stream = run(client->stream(request(true), core::runtime::make_stop_flag()));
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ(in_use(), 1u);

  // Leaving local mode while the answer is streamed: the server stays until it ends.
  watch_local_server(app_->app());
  // Three times the retry interval set in the fixture, so the stop task has had several chances to
  // end the server and has left it because of the lease.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(running(), "fake-4b");
  stream->reset();
  EXPECT_TRUE(eventually([&] { return !running().has_value(); }));
}

TEST_F(LocalAssistant, AStreamReadToItsEndReleasesTheServer) {
  const auto client = open_local();
  ASSERT_NE(client, nullptr);
  auto stream = run(client->stream(request(true), core::runtime::make_stop_flag()));
  ASSERT_TRUE(stream) << stream.error().message;
  std::string text;
  // The outer value is empty at the end of the stream; the inner one holds either an event or an
  // error. Events without a delta add no text.
  while (auto item = run((*stream)->next())) {
    ASSERT_TRUE(*item) << item->error().message;
    if (const std::string* delta = ai::string_member(**item, "delta")) text += *delta;
  }
  EXPECT_EQ(text, "Hello.");
  // The stream object still exists here, so reading to the end is enough to give the lease back,
  // without dropping it.
  EXPECT_EQ(in_use(), 0u);
}

// With no server running the task has nothing to wait for, so it must finish instead of retrying,
// and it must not start one.
TEST_F(LocalAssistant, TheStopTaskEndsAtOnceWithoutAServer) {
  watch_local_server(app_->app());
  EXPECT_TRUE(state().ai_setup->tasks.wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(running(), std::nullopt);
}

TEST_F(LocalAssistant, WithoutAPackTheRuntimesSentence) {
  // Removes the pack's files while the catalog still lists it, so the pack is known but not
  // installed.
  std::filesystem::remove_all(packs_.store().modelsDir / "files");
  ai::AiConfig config;
  config.kind = ai::ProviderKind::local;
  config.api_key = "fake-4b";
  const auto client = run(open_assistant_provider(app_->app(), config));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), ai::kLocalSetupHint);
}

}  // namespace
}  // namespace lumivane::app
