/*
 * Drives the updater through its commands against a feed and a package on a loopback TLS server.
 * The fixture points the application's update configuration at that server, a fixed clock and a
 * throwaway program file, and replaces the restart and server-stop hooks with recorders. A test
 * sets what a channel's feed answers, calls a command, then reads the returned status, the
 * announced phases, the request counts or the program file. Handlers run on the server's threads,
 * so the feeds and counts they share with the tests are guarded by a mutex.
 */
#include "app/update/updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/report/report_slot.h"
#include "app/update/updater_commands.h"
#include "core/net/policy.h"
#include "tests/app/app_fixture.h"
#include "tests/core/net/test_servers.h"
#include "tests/core/update/minisign_tool.h"
#include "tests/support/scoped_env.h"

namespace lumivane::app {
namespace {

using lumivane::testing::bytes_of_text;
using lumivane::testing::LoopbackServer;
using lumivane::testing::MinisignKey;
using lumivane::testing::ScopedEnv;
using lumivane::testing::TempDir;
using lumivane::testing::TestCa;
using testing::json_of;
using testing::rejection;
using testing::TestApp;

using namespace std::chrono_literals;

// The expected lastChecked texts below are this number written out as a date, so they change
// together with it.
constexpr std::int64_t kCheckTime = 1'772'355'907;  // 2026-03-01 09:05:07 UTC
constexpr std::string_view kProductUrl = "https://halvorix.ai/lumivane";

// The feeds' signatures and the public key in the configuration must come from this same key, or a
// good offer would fail its check.
const MinisignKey& signer() {
  return lumivane::testing::shared_minisign_key();
}

// Time stands still, so lastChecked can be compared exactly, and sleep_for returns at once, so
// nothing spends real time waiting on this clock.
class StillClock final : public core::update::Clock {
 public:
  std::int64_t unix_seconds() override { return kCheckTime; }
  bool sleep_for(std::chrono::seconds, std::stop_token) override { return false; }
};

// A feed per channel and one package on a loopback TLS server. A feed answers with the
// status and body set for its channel; the package can be held back until released.
class FeedHost {
 public:
  FeedHost() {
    for (const char* channel : {"stable", "beta"}) {
      // The handler keeps a copy of the channel pointer. It points to a string literal, so it
      // stays valid after the loop and the constructor have ended.
      server_.routes().Get("/lumivane/" + std::string(channel) + "/latest.json",
                           [this, channel](const httplib::Request&, httplib::Response& res) {
                             std::lock_guard lock(mutex_);
                             ++feed_requests_;
                             // A channel without an answer gets an empty entry with status 0 here,
                             // so a test sets a feed before anything asks for it.
                             const auto& [status, body] = feeds_[channel];
                             res.status = status;
                             if (status != 204) res.set_content(body, "application/json");
                           });
    }
    server_.routes().Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      {
        // The lock covers only the count and is gone before the wait below. Held through the wait,
        // it would block the feeds and package_requests(), which a test polls while the package is
        // held back.
        std::lock_guard lock(mutex_);
        ++package_requests_;
      }
      while (hold_) std::this_thread::sleep_for(10ms);
      res.set_content(std::string(package.begin(), package.end()), "application/octet-stream");
    });
    server_.start();
  }
  // This runs before the members are destroyed, so a handler still waiting on the flag can finish
  // while the server goes down.
  ~FeedHost() { hold_ = false; }

  void serve(const std::string& channel, int status, std::string body = "") {
    std::lock_guard lock(mutex_);
    feeds_[channel] = {status, std::move(body)};
  }
  // A feed offering `version` of the package, signed for `signed_for`.
  void offer(const std::string& channel, const std::string& version,
             const std::string& signed_for = "") {
    // The signature covers the package together with a version text. Offering 0.3.0 signed for
    // 0.2.1 signs "version:0.2.1", so the package bytes are genuine but the version does not match
    // the feed.
    const std::string signature =
        signer().sign(package, "version:" + (signed_for.empty() ? version : signed_for));
    const std::string body = R"({"version":")" + version + R"(","platforms":{"linux-x86_64":)" +
                             R"({"url":)" + json::to_json(server_.url("/pkg")) +
                             R"(,"signature":)" + json::to_json(signature) + "}}}";
    // serve() takes the mutex itself, and the mutex is not recursive, so offer() must not hold it
    // here.
    serve(channel, 200, body);
  }
  std::string base() const { return server_.url("/lumivane"); }
  int feed_requests() {
    std::lock_guard lock(mutex_);
    return feed_requests_;
  }
  int package_requests() {
    std::lock_guard lock(mutex_);
    return package_requests_;
  }

  // The same bytes are served whatever version a feed names: 200,000 letters and a 14-character
  // ending, 200,014 bytes in all. The handler reads them without the lock, so they must not change
  // while a request may be running.
  std::vector<std::uint8_t> package = bytes_of_text(std::string(200'000, 'p') + " version 0.3.0");
  std::atomic<bool> hold_{false};

 private:
  LoopbackServer server_{TestCa::get()};
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> feeds_;
  int feed_requests_ = 0;
  int package_requests_ = 0;
};

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestCa::get().ok()) << "the openssl tool could not make the test authority";
    ASSERT_TRUE(signer().ok()) << "minisign could not make a key";
    // The application is already built when this runs, so its configuration is changed in place,
    // before a test sends its first command.
    UpdateConfig& config = app_.state().updates->config;
    config.pubkey = signer().pubkey();
    config.feed_base = host_.base();
    config.product_url = kProductUrl;
    config.executable = dir_.path() / "lumivane";
    config.ca_bundle = TestCa::get().ca_file();
    config.clock = &clock_;
    lumivane::testing::write_file(config.executable, "old program");
    app_.state().updates->hooks.restart = [this](AppHandle&, const std::filesystem::path& exe) {
      restarted_ = exe;
    };
    app_.state().updates->hooks.stop_local_servers = [this](AppState&) { servers_stopped_ = true; };
  }

  json::Value status_of(const CommandReply& reply) {
    EXPECT_TRUE(reply.ok) << reply.json;
    return json_of(reply.json);
  }
  std::string phase_of(const CommandReply& reply) {
    const json::Value status = status_of(reply);
    const json::Value* phase = status.as_object().find("phase");
    return phase ? phase->as_string() : "";
  }
  // Phases come in the order they were announced, repeats included; events with other names are
  // passed over.
  std::vector<std::string> phases_announced() {
    std::vector<std::string> phases;
    for (const auto& event : app_.app().events()) {
      if (event.name != "updater-status") continue;
      phases.push_back(json_of(event.payload).as_object().find("phase")->as_string());
    }
    return phases;
  }

  // Member order matters here. The channel variable is cleared before the application is built,
  // and the application, declared after the clock and the host, is destroyed before them, so its
  // pointer to the clock stays valid for its whole life.
  ScopedEnv channel_env_{"UPDATE_CHANNEL", nullptr};
  TempDir dir_;
  StillClock clock_;
  FeedHost host_;
  TestApp app_;
  std::optional<std::filesystem::path> restarted_;
  bool servers_stopped_ = false;
};

// It does not use the fixture, which would put a public key into the configuration. Stderr is
// captured around the construction because the notice is written during it.
TEST(UpdaterWithoutKey, SaysSoOnceAndReportsOffThroughout) {
  ScopedEnv channel("UPDATE_CHANNEL", nullptr);
  ::testing::internal::CaptureStderr();
  TestApp app;
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string reason =
      "This build has no update signing key, so it does not check for updates. Download new "
      "versions from " +
      app.state().updates->config.product_url + ".";
  EXPECT_NE(err.find("updates off: " + reason + "\n"), std::string::npos) << err;
  EXPECT_FALSE(app.state().updates->task.any());

  const auto status = app.call("updater_status");
  EXPECT_EQ(status.json, R"({"version":"0.2.0","phase":"off","offReason":")" + reason +
                             R"(","channel":"stable","channelChoice":"","updateVersion":null,)"
                             R"("progress":null,"lastChecked":null,"localOnly":false})");
  // The reply equals the earlier status, lastChecked still null, so a check without a key leaves
  // no trace.
  EXPECT_EQ(app.call("updater_check").json, status.json);
  // The choice is stored all the same.
  const auto changed = app.call("updater_set_channel", R"({"channel":"beta"})");
  ASSERT_TRUE(changed.ok) << changed.json;
  EXPECT_NE(changed.json.find(R"("phase":"off")"), std::string::npos);
  EXPECT_NE(changed.json.find(R"("channel":"beta","channelChoice":"beta")"), std::string::npos);
  EXPECT_EQ(rejection(app.call("updater_install")), "No update is ready.");
}

TEST_F(Updater, DownloadsAVerifiedNewerVersionAndHoldsItReady) {
  host_.offer("stable", "0.3.0");
  const auto reply = app_.call("updater_check");
  EXPECT_EQ(reply.json,
            R"({"version":"0.2.0","phase":"ready","offReason":null,)"
            R"("channel":"stable","channelChoice":"","updateVersion":"0.3.0",)"
            R"("progress":null,"lastChecked":"2026-03-01T09:05:07Z","localOnly":false})");
  const auto phases = phases_announced();
  // Only the first two phases and the last are pinned, as more announcements may come between
  // them: a list of checking, downloading, downloading, ready passes too.
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases.front(), "checking");
  EXPECT_EQ(phases[1], "downloading");
  EXPECT_EQ(phases.back(), "ready");

  // A second check while an update is ready asks nothing.
  const int asked = host_.feed_requests();
  EXPECT_EQ(phase_of(app_.call("updater_check")), "ready");
  EXPECT_EQ(host_.feed_requests(), asked);
}

TEST_F(Updater, EveryOtherFeedAnswerEndsWithoutAReadyUpdate) {
  struct Case {
    const char* name;
    std::function<void()> serve;
    const char* phase;
  };
  const std::vector<Case> cases = {
      {"no content", [this] { host_.serve("stable", 204); }, "upToDate"},
      {"not found", [this] { host_.serve("stable", 404, "nope"); }, "upToDate"},
      {"no platform entry",
       [this] {
         host_.serve("stable", 200, R"({"version":"0.3.0","platforms":{"darwin-aarch64":{}}})");
       },
       "upToDate"},
      {"an older version", [this] { host_.offer("stable", "0.1.0"); }, "upToDate"},
      {"bad JSON", [this] { host_.serve("stable", 200, "{\"version\":"); }, "failed"},
      {"a package signed for another version", [this] { host_.offer("stable", "0.3.0", "0.2.1"); },
       "failed"},
  };
  // The cases share one application and run in order. This works because none leaves an update
  // ready; a ready one would make the next check ask nothing. A failed check still sets
  // lastChecked.
  for (const Case& c : cases) {
    c.serve();
    const auto reply = app_.call("updater_check");
    const json::Value status = status_of(reply);
    EXPECT_EQ(status.as_object().find("phase")->as_string(), c.phase) << c.name;
    EXPECT_TRUE(status.as_object().find("updateVersion")->is_null()) << c.name;
    EXPECT_EQ(status.as_object().find("lastChecked")->as_string(), "2026-03-01T09:05:07Z");
  }
}

TEST_F(Updater, InLocalModeACheckIsRefusedAndChangesNothing) {
  // Local mode is a setting of the whole process, so it is switched back before the expectations,
  // and a failing one cannot carry it into later tests. The feed does offer 0.3.0, so the zero
  // requests below come from the mode and not from an empty feed.
  core::net::set_local_mode(true);
  host_.offer("stable", "0.3.0");
  const auto reply = app_.call("updater_check");
  core::net::set_local_mode(false);
  EXPECT_NE(reply.json.find(R"("phase":"idle")"), std::string::npos) << reply.json;
  EXPECT_NE(reply.json.find(R"("lastChecked":null,"localOnly":true)"), std::string::npos);
  EXPECT_EQ(host_.feed_requests(), 0);
  EXPECT_EQ(phases_announced(), std::vector<std::string>{"idle"});
}

TEST_F(Updater, InstallationWaitsForRunningJobsInOrderThenReplacesTheProgram) {
  AppState& state = app_.state();
  EXPECT_EQ(rejection(app_.call("updater_install")), "No update is ready.");
  host_.offer("stable", "0.3.0");
  ASSERT_EQ(phase_of(app_.call("updater_check")), "ready");

  // The import and report slots are claimed by hand, so they count as busy without any work
  // running. The export has no slot here; its guard is replaced by one that reads a local flag,
  // which outlives the calls.
  ASSERT_TRUE(state.import_cancel.claim().has_value());
  ASSERT_TRUE(state.report_run->job.claim().has_value());
  bool exporting = true;
  state.updates->guards.export_running = [&exporting](AppState&) { return exporting; };
  const std::vector<std::string> refusals = {
      "An import is running. Let it finish, then choose Restart to update.",
      "A report is being written. Let it finish, then choose Restart to update.",
      "An export is being written. Let it finish, then choose Restart to update.",
  };
  // All three jobs are busy at first, and each pass sees only the refusal for the first of them.
  // The pass then ends that job, so the import's message gives way to the report's and then to the
  // export's.
  for (const std::string& expected : refusals) {
    EXPECT_EQ(rejection(app_.call("updater_install")), expected);
    if (state.import_cancel.busy()) {
      state.import_cancel.release(state.import_cancel.stop_flag());
    } else if (state.report_run->job.busy()) {
      state.report_run->job.release(state.report_run->job.stop_flag());
    } else {
      exporting = false;
    }
  }
  // The refusals must not have touched the program file.
  EXPECT_EQ(lumivane::testing::read_text(state.updates->config.executable), "old program");

  const auto installed = app_.call("updater_install");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(lumivane::testing::read_bytes(state.updates->config.executable), host_.package);
  EXPECT_TRUE(servers_stopped_);
  EXPECT_EQ(restarted_, state.updates->config.executable);
  // The phase stays at installing because the recorded restart does not end the process.
  EXPECT_EQ(phase_of(app_.call("updater_status")), "installing");
}

TEST_F(Updater, AFailedInstallationKeepsTheUpdateReady) {
  host_.offer("stable", "0.3.0");
  ASSERT_EQ(phase_of(app_.call("updater_check")), "ready");
  // The parent folder does not exist, so the new program cannot be written there. The verified
  // update is kept, and the user can try again.
  app_.state().updates->config.executable = dir_.path() / "no-such-folder" / "lumivane";
  EXPECT_EQ(rejection(app_.call("updater_install")),
            "The update could not be installed. Download the new version from " +
                std::string(kProductUrl) + ".");
  const auto status = app_.call("updater_status");
  EXPECT_NE(status.json.find(R"("phase":"ready")"), std::string::npos);
  EXPECT_NE(status.json.find(R"("updateVersion":"0.3.0")"), std::string::npos);
  EXPECT_FALSE(restarted_);
}

TEST_F(Updater, ChannelChangeTakesOnlyTheExactChoicesAndDropsTheReadyUpdate) {
  // The text must match exactly: a different case, a leading space and an unknown name are each
  // refused, with no trimming or folding.
  for (const char* bad :
       {R"({"channel":"Beta"})", R"({"channel":" beta"})", R"({"channel":"nightly"})"}) {
    EXPECT_EQ(rejection(app_.call("updater_set_channel", bad)), "Choose Stable or Beta.");
  }
  host_.offer("stable", "0.3.0");
  ASSERT_EQ(phase_of(app_.call("updater_check")), "ready");
  // Beta has nothing to offer, so upToDate after the change shows that the update from stable was
  // dropped and the new channel was asked.
  host_.serve("beta", 204);
  const auto beta = app_.call("updater_set_channel", R"({"channel":"beta"})");
  EXPECT_NE(beta.json.find(R"("phase":"upToDate")"), std::string::npos) << beta.json;
  EXPECT_NE(beta.json.find(R"("channel":"beta","channelChoice":"beta","updateVersion":null)"),
            std::string::npos);
  // Automatic again: the stored choice goes, and the version 0.2.0 follows stable, whose
  // feed offers the update anew.
  const auto automatic = app_.call("updater_set_channel", R"({"channel":""})");
  EXPECT_NE(automatic.json.find(R"("phase":"ready")"), std::string::npos) << automatic.json;
  EXPECT_NE(automatic.json.find(R"("channel":"stable","channelChoice":"")"), std::string::npos);
  // One download belongs to the first check and one to the return to stable. The dropped package
  // is not reused, and beta added none.
  EXPECT_EQ(host_.package_requests(), 2);
}

TEST_F(Updater, ChannelChangeWhileInstallingStoresTheChoiceOnly) {
  {
    // The phase is set by hand under the mutex that guards it. The block ends before the command
    // runs, so the lock is not still held when the command needs the same state.
    std::lock_guard lock(app_.state().updates->updates.mutex);
    app_.state().updates->updates.phase = events::UpdatePhase::installing;
  }
  const auto reply = app_.call("updater_set_channel", R"({"channel":"beta"})");
  EXPECT_NE(reply.json.find(R"("phase":"installing")"), std::string::npos) << reply.json;
  EXPECT_NE(reply.json.find(R"("channelChoice":"beta")"), std::string::npos);
  EXPECT_EQ(host_.feed_requests(), 0);
}

TEST_F(Updater, ADownloadOvertakenByAChannelChangeReachesNothing) {
  host_.offer("stable", "0.3.0");
  host_.serve("beta", 204);
  host_.hold_ = true;
  // The check does not return until its package arrives, so it runs on a thread of its own while
  // this one changes the channel.
  auto first = std::async(std::launch::async, [this] { return app_.call("updater_check"); });
  while (host_.package_requests() == 0) std::this_thread::sleep_for(5ms);
  // The server has counted the package request and is holding its answer, so the download is
  // certainly under way here.
  EXPECT_EQ(phase_of(app_.call("updater_status")), "downloading");

  const auto changed = app_.call("updater_set_channel", R"({"channel":"beta"})");
  EXPECT_NE(changed.json.find(R"("phase":"upToDate")"), std::string::npos) << changed.json;
  host_.hold_ = false;
  // Waiting for the overtaken check to return makes the last status meaningful: whatever it would
  // have written late has been written by then.
  first.get();
  const auto after = app_.call("updater_status");
  EXPECT_NE(after.json.find(R"("phase":"upToDate")"), std::string::npos) << after.json;
  EXPECT_NE(after.json.find(R"("updateVersion":null,"progress":null)"), std::string::npos);
}

}  // namespace
}  // namespace lumivane::app
