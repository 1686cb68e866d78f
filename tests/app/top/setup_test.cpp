#include "app/top/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/app_fixture.h"

namespace lumivane::app {
namespace {

TEST(Setup, RegistersTheStateOnceAndNeverReplacesIt) {
  testing::TestApp t;
  AppState* const first = t.app().state();
  ASSERT_NE(first, nullptr);

  StartupEnvironment other;
  other.data_dir = (t.dir() / "other").string();
  auto second = new_app_state(other);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(t.app().manage_state(std::move(*second)));
  EXPECT_EQ(t.app().state(), first);

  StartupEnvironment again;
  again.data_dir = (t.dir() / "again").string();
  const auto setup = setup_application(t.app(), again);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error(), "The application is already set up.");
  EXPECT_EQ(t.app().state(), first);
  EXPECT_FALSE(std::filesystem::exists(t.dir() / "again"));  // no second library was opened
  EXPECT_EQ(t.call("list_studies").json, "[]");              // the first state still serves
}

}  // namespace
}  // namespace lumivane::app
