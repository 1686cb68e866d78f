/*
 * Starts fake and scripted model servers as child processes and checks how they are shared,
 * replaced, stopped and cleared away. LocalServers keeps one slot per kind, assistant or
 * segmentation; acquiring a pack fills its slot or reuses the server there, and the access handed
 * back counts as a lease for as long as it lives. Many tests therefore depend on where an access
 * goes out of scope. The memory and idle tests build on the same fixture, with a segmentation
 * server already running and unleased.
 */
#include "core/local/local_servers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/local/idle_watch.h"
#include "core/local/memory_room.h"
#include "core/net/clients.h"
#include "tests/core/local/installed_packs.h"
#include "tests/support/child_pids.h"
#include "tests/support/child_process.h"

namespace lumivane::core::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LocalServersTest : public ::testing::Test {
 protected:
  // Runs after the test's own accesses are gone, also when an assertion ended the test early. Both
  // kinds are stopped before the child processes are counted, so one still there has escaped its
  // slot.
  void TearDown() override {
    force_stop_local_server(servers_, PackKind::assistant);
    force_stop_local_server(servers_, PackKind::segmentation);
    EXPECT_TRUE(lumivane::testing::child_pids().empty()) << "a child process was left behind";
  }

  // Asks for 4 threads and counts the start notices in notices_, which is atomic because two
  // threads may call this at once.
  std::expected<LocalServerAccess, core::Failure> acquire(const std::string& pack) {
    return acquire_local_server(
        servers_, packs_.pack_of(pack), packs_.store(), packs_.catalog(), 4,
        [this] { notices_.fetch_add(1); }, std::stop_token());
  }
  // The process of the kind's server, looked at under the slot's lock.
  pid_t pid_of(PackKind kind) {
    ServerSlot& slot = servers_.slot(kind);
    const core::runtime::FifoGuard hold = slot.mutex.lock();
    // -1 means an empty slot. A server that crashed still has its entry, and so its old pid, until
    // something clears the slot.
    return slot.server ? slot.server->process->child.pid() : -1;
  }
  // Shares ownership of the counter, so it can be read after the lock is released. Null for an
  // empty slot; the tests dereference it directly and so need a server there.
  std::shared_ptr<ServerUsage> usage_of(PackKind kind) {
    ServerSlot& slot = servers_.slot(kind);
    const core::runtime::FifoGuard hold = slot.mutex.lock();
    return slot.server ? slot.server->usage : nullptr;
  }
  // Needs a server in the slot: for an empty one pid_of answers -1, and kill with -1 signals every
  // process this user may signal. It then waits until the death is noticed, since kill returns
  // before that. The slot keeps its dead entry.
  void crash(PackKind kind) {
    const pid_t pid = pid_of(kind);
    ::kill(pid, SIGKILL);
    while (running_pack_id(servers_, kind)) std::this_thread::sleep_for(10ms);
  }

  testing::InstalledPacks packs_;
  LocalServers servers_;
  std::atomic<int> notices_{0};
};

bool is_key(const std::string& key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Answers -1 when no reply came, which matches no HTTP status, so the caller's comparison fails
// with a readable value.
int status_of(const LocalServerAccess& access, const std::string& path) {
  core::net::Request request;
  request.url = access.base_url + path;
  request.headers.push_back({"Authorization", "Bearer " + access.key});
  auto reply = core::net::http_client_for(core::net::NetPurpose::LocalModelServer)
                   .fetch(request, std::stop_token());
  return reply ? reply->head.status : -1;
}

TEST_F(LocalServersTest, TwoCallersAtOnceShareOneNewServer) {
  // Filled in by the threads and read only after both joins. They live to the end of the test,
  // which keeps both leases held and makes the count below 2.
  std::optional<std::expected<LocalServerAccess, core::Failure>> a, b;
  std::thread first([&] { a.emplace(acquire("fake-4b")); });
  std::thread second([&] { b.emplace(acquire("fake-4b")); });
  first.join();
  second.join();
  ASSERT_TRUE(*a && *b);
  // One notice for two callers: the later one was given the server that the earlier one started.
  EXPECT_EQ(notices_, 1);
  EXPECT_EQ((*a)->base_url, (*b)->base_url);
  EXPECT_EQ((*a)->key, (*b)->key);
  EXPECT_TRUE(is_key((*a)->key));
  EXPECT_EQ(usage_of(PackKind::assistant)->in_use(), 2u);
  EXPECT_EQ(status_of(**a, "/v1/models"), 200);
  EXPECT_EQ(running_pack_id(servers_, PackKind::assistant), "fake-4b");
}

TEST_F(LocalServersTest, ARunningServerIsHandedOutAgainWithoutAStart) {
  auto first = acquire("fake-4b");
  ASSERT_TRUE(first) << first.error().message;
  const pid_t pid = pid_of(PackKind::assistant);
  // Puts the last use an hour back, so the idle time of under a minute below proves that acquiring
  // refreshes it.
  usage_of(PackKind::assistant)->set_last_use(SteadyClock::now() - 1h);
  auto again = acquire("fake-4b");
  ASSERT_TRUE(again);
  EXPECT_EQ(notices_, 1);
  EXPECT_EQ(pid_of(PackKind::assistant), pid);
  EXPECT_EQ(usage_of(PackKind::assistant)->in_use(), 2u);
  EXPECT_LT(usage_of(PackKind::assistant)->idle_time(SteadyClock::now()), 1min);
}

TEST_F(LocalServersTest, AServerThatDiedIsStartedAgainWithANewKey) {
  auto first = acquire("fake-4b");
  ASSERT_TRUE(first);
  // Read before the crash, as the slot will hold another process afterwards.
  const pid_t old_pid = pid_of(PackKind::assistant);
  crash(PackKind::assistant);
  EXPECT_EQ(running_pack_id(servers_, PackKind::assistant), std::nullopt);
  auto again = acquire("fake-4b");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(notices_, 2);
  EXPECT_NE(again->key, first->key);
  EXPECT_NE(pid_of(PackKind::assistant), old_pid);
  EXPECT_EQ(status_of(*again, "/v1/models"), 200);
}

TEST_F(LocalServersTest, AnotherPackReplacesTheServerEvenWhileLeased) {
  auto first = acquire("fake-4b");
  ASSERT_TRUE(first);
  const pid_t old_pid = pid_of(PackKind::assistant);
  auto other = acquire("fake-2b");
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_TRUE(lumivane::testing::process_gone(old_pid));
  EXPECT_EQ(running_pack_id(servers_, PackKind::assistant), "fake-2b");
  // The count belongs to the new server. The first access is still alive, but its lease is on the
  // old server's counter.
  EXPECT_EQ(usage_of(PackKind::assistant)->in_use(), 1u);
}

TEST_F(LocalServersTest, StopSparesALeasedServerAndForceStopDoesNot) {
  EXPECT_FALSE(stop_local_server(servers_, PackKind::assistant));
  force_stop_local_server(servers_, PackKind::assistant);  // empty: nothing happens
  {
    // The inner scope ends this lease, so the same stop call that is refused here succeeds after
    // the closing brace.
    auto access = acquire("fake-4b");
    ASSERT_TRUE(access);
    EXPECT_FALSE(stop_local_server(servers_, PackKind::assistant));
    EXPECT_EQ(running_pack_id(servers_, PackKind::assistant), "fake-4b");
  }
  const pid_t pid = pid_of(PackKind::assistant);
  EXPECT_TRUE(stop_local_server(servers_, PackKind::assistant));
  EXPECT_EQ(pid_of(PackKind::assistant), -1);
  EXPECT_TRUE(lumivane::testing::process_gone(pid));

  auto leased = acquire("fake-4b");
  ASSERT_TRUE(leased);
  force_stop_local_server(servers_, PackKind::assistant);
  EXPECT_EQ(pid_of(PackKind::assistant), -1);
}

TEST_F(LocalServersTest, AFailedStartLeavesTheSlotEmpty) {
  // Without the downloaded files the launch command cannot be built, so no process starts. The
  // notice is still counted, because it is sent before that failure.
  fs::remove_all(packs_.store().modelsDir / "files");
  const auto access = acquire("fake-4b");
  ASSERT_FALSE(access);
  EXPECT_EQ(access.error(),
            (core::Failure{core::FailureKind::invalid_data, "Fake-4B.gguf is not downloaded."}));
  EXPECT_EQ(notices_, 1);
  EXPECT_EQ(pid_of(PackKind::assistant), -1);
}

TEST_F(LocalServersTest, TheSegmentationServerRunsOurScriptWithTheKey) {
  auto access = acquire("fake-seg");
  // Adds the server's log to the failure text, since the script's own output goes there.
  ASSERT_TRUE(access) << access.error().message << " / "
                      << lumivane::testing::read_text(packs_.store().modelsDir / "logs" / "totalsegmentator.log");
  core::net::Request health;
  health.url = access->base_url + "/health";
  health.headers.push_back({"Authorization", "Bearer " + access->key});
  auto reply = core::net::http_client_for(core::net::NetPurpose::LocalModelServer)
                   .fetch(health, std::stop_token());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->head.status, 200);
  EXPECT_NE(reply->body_text().find(R"x("model": "TotalSegmentator 2.18.0 total fast (3 mm)")x"),
            std::string::npos)
      << reply->body_text();
  // Replaces the whole list instead of adding to it, so the wrong token is the only one sent.
  health.headers = {{"Authorization", "Bearer wrong"}};
  EXPECT_EQ(core::net::http_client_for(core::net::NetPurpose::LocalModelServer)
                .fetch(health, std::stop_token())
                ->head.status,
            401);
  EXPECT_EQ(running_pack_id(servers_, PackKind::segmentation), "fake-seg");
}

TEST(ServerKey, IsSixtyFourHexDigitsAndNewEachTime) {
  const auto a = make_server_key();
  const auto b = make_server_key();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(is_key(*a));
  EXPECT_NE(*a, *b);
}

// ---- memory room ----------------------------------------------------------------------

class MemoryRoomTest : public LocalServersTest {
 protected:
  void SetUp() override {
    // The segmentation server stands in for the other kind: the fake llama-server as its
    // Python, which starts far faster than the script.
    const fs::path python = venv_python_path(part_dir(packs_.store(), "seg-env") / "venv");
    // Creating a symlink fails if the name already exists, so the installed one goes first.
    fs::remove(python);
    fs::create_symlink(testing::kFakeLlamaServer, python);
    // This lease ends when SetUp returns, so each test begins with a segmentation server that runs
    // but is not in use.
    auto access = acquire("fake-seg");
    ASSERT_TRUE(access) << access.error().message;
  }

  // Passes a fixed number as the available memory, so the result does not depend on the machine.
  // True means that the other server was stopped.
  bool make_room(std::uint64_t available) {
    return make_room_for_runtime(servers_, packs_.catalog(), packs_.pack_of("fake-4b"),
                                 [available] { return available; },
                                 [this](PackKind kind, const std::string& text) {
                                   notices.emplace_back(std::string(server_kind_name(kind)), text);
                                 });
  }

  // What make_room reported, as kind and text; separate from notices_, which counts server starts.
  std::vector<std::pair<std::string, std::string>> notices;
};

TEST_F(MemoryRoomTest, StopsTheOtherServerWhenMemoryIsShort) {
  ::testing::internal::CaptureStderr();
  // 6.1 GB is more than the 5.7 GB needed, yet the server is stopped, while 6.2 GB in the next
  // test spares it. The limit lies between the two, so some room beyond the bare need must stay
  // free.
  EXPECT_TRUE(make_room(6'100'000'000));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                         {"assistant", "Pausing TotalSegmentator to free memory for Fake 4B\u2026"}}));
  EXPECT_NE(err.find("local models: stopping fake-seg to start fake-4b (6.1 GB available, 5.7 GB needed)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(pid_of(PackKind::segmentation), -1);
}

TEST_F(MemoryRoomTest, LeavesItWhenMemoryIsEnough) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(make_room(6'200'000'000));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(running_pack_id(servers_, PackKind::segmentation), "fake-seg");
}

TEST_F(MemoryRoomTest, NeverStopsAServerInUse) {
  // Must stay in scope to the end: only this lease spares the server, as 1.0 GB is far below the
  // need.
  auto lease = acquire("fake-seg");  // a segmentation request in progress
  ASSERT_TRUE(lease);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(make_room(1'000'000'000));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "local models: fake-seg is busy; starting fake-4b beside it with 1.0 GB available\n");
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(running_pack_id(servers_, PackKind::segmentation), "fake-seg");
}

TEST_F(MemoryRoomTest, DoesNothingWhileAServerOfTheSameKindRuns) {
  auto assistant = acquire("fake-2b");
  ASSERT_TRUE(assistant);
  // Even 0 bytes available changes nothing, because fake-2b already fills the assistant slot that
  // fake-4b would take over.
  EXPECT_FALSE(make_room(0));
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(running_pack_id(servers_, PackKind::segmentation), "fake-seg");
}

// ---- idle watchdog --------------------------------------------------------------------

TEST_F(MemoryRoomTest, TheWatchdogStopsIdleAndEndedServersButNeverLeasedOnes) {
  { ASSERT_TRUE(acquire("fake-4b")); }
  const SteadyClock::time_point last = usage_of(PackKind::assistant)->last_use();
  // Gives both servers the same last use, so one time offset tests both limits: 299 s is within
  // both, and 899 s is past the 300 s of segmentation but within the 900 s of the assistant.
  usage_of(PackKind::segmentation)->set_last_use(last);

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(stop_idle_servers(servers_, last + 299s).empty());
  EXPECT_TRUE(stop_idle_servers(servers_, last + 899s).size() == 1);  // segmentation, past 300 s
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "local model server stopped after idling: segmentation\n");
  EXPECT_EQ(pid_of(PackKind::segmentation), -1);

  {
    auto lease = acquire("fake-4b");
    ASSERT_TRUE(lease);
    // Ten hours is past either limit, so only the lease keeps the server.
    EXPECT_TRUE(stop_idle_servers(servers_, last + 10h).empty());
  }
  // Read again because acquiring moved the last use; offsets from the old value would be wrong.
  // The limit is strict: exactly 900 s keeps the server and 901 s stops it.
  const SteadyClock::time_point released = usage_of(PackKind::assistant)->last_use();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(stop_idle_servers(servers_, released + 900s).empty());
  EXPECT_EQ(stop_idle_servers(servers_, released + 901s), std::vector<PackKind>{PackKind::assistant});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "local model server stopped after idling: assistant\n");
}

TEST_F(MemoryRoomTest, TheWatchdogRemovesACrashedServer) {
  crash(PackKind::segmentation);
  ::testing::internal::CaptureStderr();
  // The server was used moments ago, far less than 300 s, so it is removed because its process
  // ended. The log line is the same as for idling.
  EXPECT_EQ(stop_idle_servers(servers_, SteadyClock::now()),
            std::vector<PackKind>{PackKind::segmentation});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "local model server stopped after idling: segmentation\n");
}

TEST_F(MemoryRoomTest, TheWatchdogLoopChecksEachPeriodUntilStopped) {
  crash(PackKind::segmentation);
  std::stop_source stop;
  // The crashed server can be cleared on the first check, so the test need not wait for an idle
  // limit. The polling loop ends only once the watchdog has emptied the slot.
  std::thread watch([&] { watch_local_model_idle(servers_, stop.get_token(), 20ms); });
  while (pid_of(PackKind::segmentation) != -1) std::this_thread::sleep_for(10ms);
  // The stop must come before the join, which would otherwise wait on a loop that goes on
  // checking.
  stop.request_stop();
  watch.join();
}

}  // namespace
}  // namespace lumivane::core::local
