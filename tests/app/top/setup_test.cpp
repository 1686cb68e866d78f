/*
 * Sets applications up in temporary folders and looks at what is registered and what lies on disk
 * afterwards. One test offers a running application a second state, first directly and then
 * through a whole second set-up, and expects the first to stay. The other lays out a half-done
 * model install before set-up runs and checks what is left of it.
 */
#include "app/top/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/app_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lumivane::app {
namespace {

TEST(Setup, RegistersTheStateOnceAndNeverReplacesIt) {
  testing::TestApp t;
  // Kept as a pointer, so the later comparisons show the same object and not merely an equal one.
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

// What a kill left in the models folder is tidied before anything looks at the packs.
TEST(Setup, TidiesTheModelInstallsThatAKillCutShort) {
  lumivane::testing::TempDir dir;
  const std::filesystem::path parts = dir.path() / "models" / "parts";
  lumivane::testing::write_file(parts / ".server.old" / "v", "old");
  // With both leftovers present and no server folder, the old copy goes back under that name and
  // the new one is dropped.
  lumivane::testing::write_file(parts / ".server.tmp" / "v", "new");
  ::setenv("LUMIVANE_SECRETS", "file", 1);
  ::unsetenv("LUMIVANE_MODELS_DIR");
  HeadlessApp app;
  StartupEnvironment env;
  env.data_dir = dir.path().string();
  ASSERT_TRUE(setup_application(app, env));
  EXPECT_EQ(lumivane::testing::read_text(parts / "server" / "v"), "old");
  EXPECT_FALSE(std::filesystem::exists(parts / ".server.old"));
  EXPECT_FALSE(std::filesystem::exists(parts / ".server.tmp"));
}

}  // namespace
}  // namespace lumivane::app
