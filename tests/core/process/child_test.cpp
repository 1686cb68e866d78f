#include "core/process/child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::process {
namespace {

namespace fs = std::filesystem;

TEST(Child, RunsWithExactlyTheGivenEnvironmentAndAppendsItsOutput) {
  lumivane::testing::TempDir dir;
  const fs::path log = dir.path() / "out.log";
  lumivane::testing::write_file(log, "before\n");
  std::atomic<bool> stop{false};
  auto child = Child::start({"/bin/sh",
                             {"-c", "echo \"$ONLY\"; env | wc -l; echo oops >&2; exit 4"},
                             {"ONLY=this", "PATH=/usr/bin:/bin"},
                             log});
  ASSERT_TRUE(child);
  const auto ended = child->wait(stop);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->text(), "exit code: 4");
  // sh adds PWD and "_" of its own; nothing of this process's environment.
  const std::string out = lumivane::testing::read_text(log);
  EXPECT_TRUE(out.starts_with("before\nthis\n")) << out;
  EXPECT_NE(out.find("oops\n"), std::string::npos) << out;
  EXPECT_LE(std::stoi(out.substr(std::string("before\nthis\n").size())), 5) << out;
}

TEST(Child, FailsToStartWithTheSystemsError) {
  lumivane::testing::TempDir dir;
  const auto missing = Child::start({dir.path() / "nothing", {}, {}, dir.path() / "log"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  const auto no_log = Child::start({"/bin/true", {}, {}, dir.path() / "no" / "log"});
  ASSERT_FALSE(no_log);
  EXPECT_EQ(no_log.error(), ENOENT);
}

TEST(Child, EndingTheOwnerEndsTheGroup) {
  lumivane::testing::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  {
    auto child = Child::start({"/bin/sh",
                               {"-c", "sleep 30 & echo $! >" + pid_file.string() + "; wait"},
                               {},
                               dir.path() / "log"});
    ASSERT_TRUE(child);
    while (lumivane::testing::read_text(pid_file).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }  // the child goes with its owner
  const std::string pid = lumivane::testing::read_text(pid_file);
  EXPECT_TRUE(lumivane::testing::process_gone(std::stoi(pid)));
}


TEST(Child, AGuardedChildEndsWhenItsParentIsKilled) {
  lumivane::testing::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const auto parent = lumivane::testing::start_program(
      {LUMIVANE_GUARDED_PARENT, pid_file.string(), (dir.path() / "log").string()});
  ASSERT_TRUE(parent);
  while (lumivane::testing::read_text(pid_file).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const pid_t child = std::stoi(lumivane::testing::read_text(pid_file));
  EXPECT_FALSE(lumivane::testing::process_gone(child));
  ::kill(*parent, SIGKILL);  // no exit hook runs
  lumivane::testing::wait_program(*parent);
  EXPECT_TRUE(lumivane::testing::process_gone(child));
}

TEST(Child, TerminateAsksFirstAndKillsWhatDoesNotListen) {
  lumivane::testing::TempDir dir;
  auto polite = Child::start({"/bin/sleep", {"30"}, {}, dir.path() / "log", dir.path(), true});
  ASSERT_TRUE(polite);
  const auto running = polite->poll();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  const pid_t a = polite->pid();
  polite->terminate(50);
  EXPECT_TRUE(lumivane::testing::process_gone(a));
  EXPECT_FALSE(polite->poll());  // reaped

  // Ignores SIGTERM: killed once its checks are used up.
  auto deaf = Child::start(
      {"/bin/sh", {"-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, {}, dir.path() / "log2"});
  ASSERT_TRUE(deaf);
  while (lumivane::testing::read_text(dir.path() / "log2").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const pid_t b = deaf->pid();
  deaf->terminate(2);
  EXPECT_TRUE(lumivane::testing::process_gone(b));
}

TEST(Child, StartsInTheGivenWorkingDirectory) {
  lumivane::testing::TempDir dir;
  std::atomic<bool> stop{false};
  auto child = Child::start({"/bin/pwd", {}, {}, dir.path() / "log", dir.path() / "..", false});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait(stop));
  EXPECT_EQ(lumivane::testing::read_text(dir.path() / "log"),
            fs::canonical(dir.path().parent_path()).string() + "\n");
}

}  // namespace
}  // namespace lumivane::core::process
