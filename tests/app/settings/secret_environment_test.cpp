// The secrets that environment variables give, withheld at start as the programs do: the
// effective configuration still has them, and no child process sees them. A program of
// its own, since withholding changes this process's environment for good.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "app/settings/setting_defs.h"
#include "app/settings/settings.h"
#include "core/local/install.h"
#include "tests/app/app_fixture.h"

namespace lumivane::app {
namespace {

std::string value_of(std::string_view key) {
  return "given-" + std::string(key) + "-0123456789abcdef0123456789abcdef";
}

TEST(SecretEnvironment, SettingsKeepTheValuesAndNoChildSeesThem) {
  const auto keys = secret_environment_keys();
  for (const char* named :
       {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "HALVORIX_API_KEY", "MCP_TOKEN", "PRAVIX_API_KEY"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), named), keys.end()) << named;
  }
  for (const std::string_view key : keys) {
    ::setenv(std::string(key).c_str(), value_of(key).c_str(), 1);
  }
  withhold_secret_environment();
  for (const std::string_view key : keys) {
    EXPECT_EQ(::getenv(std::string(key).c_str()), nullptr) << key;
  }

  testing::TestApp app;
  const EffectiveSettings effective = collect_effective_settings(app.state());
  for (const std::string_view key : keys) {
    const auto found = effective.find(std::string(key));
    ASSERT_NE(found, effective.end()) << key;
    EXPECT_EQ(found->second, value_of(key));
  }
  const std::vector<std::string> overridden = overridden_settings();
  for (const SettingDef& def : setting_defs()) {
    if (def.kind != SettingKind::secret) continue;
    EXPECT_NE(std::find(overridden.begin(), overridden.end(), def.key), overridden.end())
        << def.key;
  }

  // A child started as the installs are, telling its own environment.
  const auto log = app.dir() / "env.log";
  std::atomic<bool> stop{false};
  ASSERT_TRUE(core::local::run_install_command({"/usr/bin/env", {}, log}, stop).ok());
  const std::string seen = "\n" + testing::read_text(log);
  EXPECT_NE(seen.find("\nPIP_NO_INDEX=1\n"), std::string::npos) << seen;
  for (const std::string_view key : keys) {
    EXPECT_EQ(seen.find("\n" + std::string(key) + "="), std::string::npos) << key;
    EXPECT_EQ(seen.find(value_of(key)), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace lumivane::app
