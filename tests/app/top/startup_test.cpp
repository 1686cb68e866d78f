/*
 * Covers what start-up derives from its environment: the data and secrets folders, the line it
 * writes, and the state with its open library. The folder cases only compare paths, while the last
 * two tests build a state in a temporary directory, once where it can succeed and once where it
 * cannot.
 */
#include "app/top/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "app/secrets/secret_store.h"
#include "tests/support/temp_dir.h"

namespace lumivane::app {
namespace {

TEST(StartUp, FindsTheDataAndSecretFolders) {
  // Each environment begins with the data directory, the XDG data folder, the XDG config folder
  // and the home, in that order. An unset data directory, {}, falls through to the next source,
  // but an empty one counts as set.
  struct Case {
    const char* why;
    StartupEnvironment env;
    std::string data, secrets;
  } cases[] = {
      {"the variable wins", {"/data/L", "/xdg", "/cfg", "/home/u", {}}, "/data/L", "/data/L"},
      {"even empty", {"", "/xdg", "/cfg", "/home/u", {}}, "", ""},
      {"the XDG folders",
       {{}, "/xdg", "/cfg", "/home/u", {}},
       "/xdg/ai.halvorix.lumivane",
       "/cfg/ai.halvorix.lumivane"},
      {"relative XDG folders are ignored",
       {{}, "xdg", "", "/home/u", {}},
       "/home/u/.local/share/ai.halvorix.lumivane",
       "/home/u/.config/ai.halvorix.lumivane"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_data_dir(c.env).value_or("(failed)"), c.data) << c.why;
    EXPECT_EQ(resolve_secrets_dir(c.env).value_or("(failed)"), c.secrets) << c.why;
  }
  EXPECT_FALSE(resolve_data_dir({{}, {}, {}, {}, {}}));
}

TEST(StartUp, WritesItsOneLine) {
  EXPECT_EQ(startup_line("/Data/L", "/Res/samples"),
            "lumivane 0.2.0: library in /Data/L, examples in /Res/samples");
}

TEST(StartUp, PutsTheLibraryAndTheSecretsBelowTheDataDirectory) {
  ::setenv("LUMIVANE_SECRETS", "file", 1);
  lumivane::testing::TempDir dir;
  StartupEnvironment env;
  env.data_dir = (dir.path() / "data").string();
  // A home is given as well, so that the last check can show nothing was created there.
  env.home = (dir.path() / "home").string();
  auto state = new_app_state(env);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "library.sqlite"));
  EXPECT_EQ((*state)->secrets->file_path(), dir.path() / "data" / "secrets.json");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home"));
}

TEST(StartUp, ALibraryThatCannotOpenEndsStartUpWithItsReason) {
  lumivane::testing::TempDir dir;
  // The unnamed stream closes at the end of this statement, so the file is complete before
  // start-up meets it.
  std::ofstream(dir.path() / "in-the-way") << "a file where the data directory should be";
  StartupEnvironment env;
  env.data_dir = (dir.path() / "in-the-way").string();
  auto state = new_app_state(env);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("Storage error: ")) << state.error();
}

}  // namespace
}  // namespace lumivane::app
