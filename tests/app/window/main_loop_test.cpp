#include "app/window/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace lumivane::app::window {
namespace {

// Notes the thread that destroys it.
struct DestroyedOn {
  explicit DestroyedOn(std::optional<std::thread::id>& destroyed_on) : where(destroyed_on) {}
  ~DestroyedOn() { where = std::this_thread::get_id(); }
  std::optional<std::thread::id>& where;
};

void run_main_loop_until(const std::optional<std::thread::id>& done) {
  for (int turns = 0; !done && turns < 1000; ++turns) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainLoopShared, AWorkerLettingGoLastLeavesTheDestructionToTheMainLoop) {
  std::optional<std::thread::id> where;
  auto held = make_main_loop_shared<DestroyedOn>(where);
  std::thread worker([last = std::move(held)]() mutable { last.reset(); });
  worker.join();
  EXPECT_FALSE(where) << "destroyed on the worker";
  run_main_loop_until(where);
  ASSERT_TRUE(where);
  EXPECT_EQ(*where, std::this_thread::get_id());
}

}  // namespace
}  // namespace lumivane::app::window
