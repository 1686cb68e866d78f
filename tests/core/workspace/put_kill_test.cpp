// A process killed while it saves its workspace must leave each section either as its
// last committed save or as the save in flight, whole: never part of one, never less
// than what it had committed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/workspace/workspace_store.h"
#include "tests/core/library/library_fixture.h"

namespace lumivane::core::workspace {
namespace {

using namespace ::lumivane::workspace;  // the records

// How many annotations save number `g` holds: it varies, so saves add and delete rows.
std::size_t count_of(std::uint64_t g) {
  return 40 + g * 7919 % 260;
}

// Save number `g`: ids in one order, every label naming the save.
std::vector<Annotation> save_of(std::uint64_t g) {
  std::vector<Annotation> out(count_of(g));
  for (std::size_t k = 0; k < out.size(); ++k) {
    Annotation& a = out[k];
    a.id = "a" + std::to_string(k);
    a.target = {"S", "S.1", "S.1.1", 1};
    a.label = std::to_string(g);
    a.color = "#ffcc80";
    a.points = {{static_cast<double>(k), 0, 0}, {0, static_cast<double>(g), 0}};
    a.normal = {0, 0, 1};
  }
  return out;
}

// The child: saves `first`, `first + 1`, ... until it is killed, writing the number of
// each committed save to `out`. Never returns.
[[noreturn]] void save_until_killed(const std::filesystem::path& dir, std::uint64_t first,
                                    int out) {
  auto library = core::library::open_library(dir);
  if (!library) ::_exit(2);
  for (std::uint64_t g = first;; ++g) {
    if (!replace_annotation_items(**library, save_of(g))) ::_exit(3);
    if (::write(out, &g, sizeof g) != sizeof g) ::_exit(4);
  }
}

// The number of the save the section holds whole; fails the test when it holds no
// single save.
std::uint64_t whole_save(const std::vector<Annotation>& stored) {
  EXPECT_FALSE(stored.empty());
  if (stored.empty()) return 0;
  const std::uint64_t g = std::stoull(stored.front().label);
  EXPECT_EQ(stored, save_of(g)) << "a section mixes saves, or lost rows of save " << g;
  return g;
}

TEST(WorkspacePutKilled, NeverLeavesAHalfWrittenSection) {
  lumivane::testing::TempDir dir;
  {
    auto library = core::library::testing::open_or_fail(dir.path());
    ASSERT_TRUE(library);
    ASSERT_TRUE(replace_annotation_items(*library, save_of(0)));
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uint64_t stored = 0;
  for (int kill = 0; kill < 30; ++kill) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      save_until_killed(dir.path(), stored + 1, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    // Let the child commit once, so the kill lands among its saves, then kill it at a
    // random point of a later one.
    std::uint64_t committed = stored;
    ASSERT_EQ(::read(pipe_fds[0], &committed, sizeof committed),
              static_cast<ssize_t>(sizeof committed));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << status;
    for (std::uint64_t g = 0; ::read(pipe_fds[0], &g, sizeof g) == sizeof g;) committed = g;
    ::close(pipe_fds[0]);

    auto library = core::library::testing::open_or_fail(dir.path());
    ASSERT_TRUE(library);
    auto loaded = load_workspace_state(*library);
    ASSERT_TRUE(loaded) << loaded.error().message;
    stored = whole_save(loaded->annotations);
    // The save in flight may have committed before the child could say so.
    EXPECT_TRUE(stored == committed || stored == committed + 1)
        << "stored " << stored << ", last committed " << committed;
  }
}

}  // namespace
}  // namespace lumivane::core::workspace
