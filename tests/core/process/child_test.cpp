/*
 * Starts real programs through Child and judges them by what they leave behind: log text, exit
 * results and process ids looked up in the system. A command holds a program, its arguments, its
 * environment, a log file and, optionally, a working directory. The tests on process trees have a
 * shell write its own id and that of a background sleep to a file, which wait_for_ids reads before
 * anything is ended, so that both can be looked for afterwards.
 */
#include "core/process/child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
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
  // Two layers: the outer result says whether the wait worked, the inner one whether there is an
  // exit to report. Both must hold before text() is read.
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->text(), "exit code: 4");
  // sh adds PWD and "_" of its own; nothing of this process's environment.
  const std::string out = lumivane::testing::read_text(log);
  // The line written beforehand is still first only if the log is opened for appending rather than
  // truncated.
  EXPECT_TRUE(out.starts_with("before\nthis\n")) << out;
  EXPECT_NE(out.find("oops\n"), std::string::npos) << out;
  // Skips the 12 characters of "before\nthis\n" and reads the count from wc, which comes before
  // "oops" because the shell runs its commands in turn. Two given variables and two from the shell
  // make 4; the bound leaves room for one more.
  EXPECT_LE(std::stoi(out.substr(std::string("before\nthis\n").size())), 5) << out;
}

TEST(Child, InheritsOnlyTheAllowedVariables) {
  struct Case {
    const char* name;
    bool passed;
  };
  // The refused names include near misses: PATHS would slip through if PATH were matched as a
  // prefix, and LLAMA_API_KEY if LLAMA_ alone were enough.
  const Case cases[] = {
      {"LC_MESSAGES", true},
      {"TZ", true},
      {"CUDA_VISIBLE_DEVICES", true},
      {"LLAMA_ARG_THREADS", true},
      {"LLAMA_API_KEY", false},
      {"OPENAI_API_KEY", false},
      {"GITHUB_TOKEN", false},
      {"AWS_SECRET_ACCESS_KEY", false},
      {"LUMIVANE_DATA_DIR", false},
      {"PATHS", false},
      {"LD_PRELOAD", false},
      {"PYTHONPATH", false},
      {"HTTPS_PROXY", false},
  };
  // Held until the test ends, and filled before inheritable_environment() is called, so that the
  // call finds every one of these names set.
  std::vector<std::unique_ptr<lumivane::testing::ScopedEnv>> set;
  for (const Case& c : cases) {
    set.push_back(std::make_unique<lumivane::testing::ScopedEnv>(c.name, "from-the-parent"));
  }
  lumivane::testing::TempDir dir;
  std::atomic<bool> stop{false};
  auto child = Child::start({"/usr/bin/env", {}, inheritable_environment(), dir.path() / "log"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait(stop));
  // The child's own account of its environment.
  const std::string seen = "\n" + lumivane::testing::read_text(dir.path() / "log");
  // Matching from newline to newline compares whole lines; the newline put in front of the text
  // lets the first variable match as well.
  for (const Case& c : cases) {
    EXPECT_EQ(seen.find("\n" + std::string(c.name) + "=from-the-parent\n") != std::string::npos,
              c.passed)
        << c.name << " in " << seen;
  }
  EXPECT_NE(seen.find("\nPATH="), std::string::npos) << seen;
}

// Each failure a start or a wait can meet for real, with its kind and the system's text.
TEST(Child, FailsByKindWithTheSystemsText) {
  lumivane::testing::TempDir dir;
  const fs::path plain = dir.path() / "plain";
  lumivane::testing::write_file(plain, "not a program\n");
  const fs::path not_a_program = dir.path() / "not-a-program";
  lumivane::testing::write_file(not_a_program, "not a program\n");
  // With the right to run, this file gets past the permission check and fails on its format; its
  // twin without that right stops at "Permission denied".
  fs::permissions(not_a_program, fs::perms::owner_all);
  const fs::path log = dir.path() / "log";
  using K = core::FailureKind;
  const struct {
    const char* what;
    Command command;
    core::Failure failure;
  } cases[] = {
      {"a missing program", {dir.path() / "nothing", {}, {}, log}, {K::storage, "No such file or directory"}},
      {"a path through a file", {plain / "x", {}, {}, log}, {K::storage, "Not a directory"}},
      {"a program without the right to run", {plain, {}, {}, log}, {K::storage, "Permission denied"}},
      {"a folder", {dir.path(), {}, {}, log}, {K::storage, "Permission denied"}},
      {"a file that is not a program", {not_a_program, {}, {}, log}, {K::invalid_data, "Exec format error"}},
      {"an argument past the system's bound",
       {"/bin/true", {std::string(256 * 1024, 'a')}, {}, log},
       {K::too_large, "Argument list too long"}},
      {"a log in a missing folder",
       {"/bin/true", {}, {}, dir.path() / "no" / "log"},
       {K::storage, "No such file or directory"}},
  };
  // The error comes from start itself, even where it is the exec that fails, so a caller never
  // holds a child whose program did not run.
  for (const auto& c : cases) {
    const auto started = Child::start(c.command);
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.failure) << c.what;
  }

  // A child already reaped has nothing left to wait for.
  auto child = Child::start({"/bin/true", {}, {}, log});
  ASSERT_TRUE(child);
  const std::atomic<bool> stop{false};
  ASSERT_TRUE(child->wait(stop));
  const core::Failure reaped{K::internal, "No child processes"};
  EXPECT_EQ(child->wait(stop).error(), reaped);
  EXPECT_EQ(child->poll().error(), reaped);
}

// The ids a shell started through the process layer wrote once it had started `sleep`
// in the background: its own, then the sleep's.
std::pair<pid_t, pid_t> wait_for_ids(const fs::path& file) {
  // The shell writes to a ".part" file and renames it, so the first text seen here already holds
  // both ids, never just one.
  while (lumivane::testing::read_text(file).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::istringstream in(lumivane::testing::read_text(file));
  pid_t shell = 0, sleep = 0;
  in >> shell >> sleep;
  return {shell, sleep};
}

// Whether the process runs now (neither gone nor a zombie), looked at once.
bool running(pid_t pid) {
  const std::string stat = lumivane::testing::read_text("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the name in brackets, as in "1234 (sleep) S 1". A zombie shows Z
  // there, and a process that is gone gives empty text.
  return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

TEST(Child, WhatAChildStartedEndsWithIt) {
  for (const bool ends_itself : {false, true}) {
    SCOPED_TRACE(ends_itself ? "the child ends by itself" : "the owner ends the child");
    lumivane::testing::TempDir dir;
    const fs::path ids = dir.path() / "ids";
    pid_t shell = 0, sleep = 0;
    {
      // The argument after the script becomes $0, here the path of the ids file; $$ is the shell's
      // own id and $! that of the background sleep.
      auto child =
          Child::start({"/bin/sh",
                        {"-c",
                         "/bin/sleep 30 & echo $$ $! >\"$0.part\" && /bin/mv \"$0.part\" \"$0\"; " +
                             std::string(ends_itself ? "exit 0" : "wait"),
                         ids.string()},
                        {},
                        dir.path() / "log"});
      ASSERT_TRUE(child);
      std::tie(shell, sleep) = wait_for_ids(ids);
      EXPECT_EQ(shell, child->pid());
      if (ends_itself) {
        std::atomic<bool> stop{false};
        const auto ended = child->wait(stop);
        ASSERT_TRUE(ended && *ended);
        EXPECT_TRUE((*ended)->success());
        // What it left running in its group went with it.
        EXPECT_TRUE(lumivane::testing::process_gone(sleep));
      } else {
        // Seen alive here, the sleep can only have been ended by the child's destruction at the
        // end of this block, as its 30 seconds are far from over.
        EXPECT_TRUE(running(sleep));
      }
    }  // the group goes with its owner
    EXPECT_TRUE(lumivane::testing::process_gone(shell));
    EXPECT_TRUE(lumivane::testing::process_gone(sleep));
  }
}

TEST(Child, EveryDescendantEndsWithinASecondOfAKilledParent) {
  // The second grandchild leaves the group and the session, out of reach of a group kill.
  for (const std::string how : {"", "setsid"}) {
    SCOPED_TRACE(how.empty() ? "in the child's group" : "in a session of its own");
    lumivane::testing::TempDir dir;
    const fs::path ids = dir.path() / "ids";
    // The parent is a program of its own so that it can be killed without ending the test. An
    // empty last argument leaves the sleep in the shell's group.
    const auto parent = lumivane::testing::start_program(
        {LUMIVANE_GUARDED_PARENT, ids.string(), (dir.path() / "log").string(), how});
    ASSERT_TRUE(parent);
    const auto [shell, sleep] = wait_for_ids(ids);
    EXPECT_TRUE(running(shell));
    EXPECT_TRUE(running(sleep));
    // Taken before the kill, so the one-second bound covers reaping the parent and both checks.
    // The sleep is started for 600 seconds and cannot end by itself in that time.
    const auto killed = std::chrono::steady_clock::now();
    ::kill(*parent, SIGKILL);  // no exit hook runs
    lumivane::testing::wait_program(*parent);
    EXPECT_TRUE(lumivane::testing::process_gone(shell));
    // Kept in a variable because it decides both the check and the cleanup; a failed EXPECT does
    // not leave the test, so the cleanup is still reached.
    const bool sleep_gone = lumivane::testing::process_gone(sleep);
    EXPECT_TRUE(sleep_gone);
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(1));
    if (!sleep_gone) ::kill(sleep, SIGKILL);  // not to outlive the test
  }
}

TEST(Child, TerminateAsksFirstAndKillsWhatDoesNotListen) {
  lumivane::testing::TempDir dir;
  auto polite = Child::start({"/bin/sleep", {"30"}, {}, dir.path() / "log", dir.path()});
  ASSERT_TRUE(polite);
  const auto running = polite->poll();
  ASSERT_TRUE(running);
  // Polling a live child succeeds but carries no exit, unlike the poll after terminate, which
  // fails outright.
  EXPECT_FALSE(*running);
  const pid_t a = polite->pid();
  polite->terminate(50);
  EXPECT_TRUE(lumivane::testing::process_gone(a));
  EXPECT_FALSE(polite->poll());  // reaped

  // Ignores SIGTERM: killed once its checks are used up.
  auto deaf = Child::start(
      {"/bin/sh", {"-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, {}, dir.path() / "log2"});
  ASSERT_TRUE(deaf);
  // "ready" is printed after the trap is set. Without this wait SIGTERM could arrive first and end
  // the shell, and the kill would go untested.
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
  // With an empty environment pwd has no PWD to repeat and must work out the folder itself. It
  // prints the resolved path, hence the canonical form below.
  auto child = Child::start({"/bin/pwd", {}, {}, dir.path() / "log", dir.path() / ".."});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait(stop));
  EXPECT_EQ(lumivane::testing::read_text(dir.path() / "log"),
            fs::canonical(dir.path().parent_path()).string() + "\n");
}

}  // namespace
}  // namespace lumivane::core::process
