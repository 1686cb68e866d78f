/*
 * Checks the table of settings as data: its size, its unique keys, the secrets and choices in
 * table order, and a lookup by key that takes exact matches alone. A row added or removed fails
 * here until the counts and lists are changed with it.
 */
#include "app/settings/setting_defs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace lumivane::app {
namespace {

TEST(SettingDefs, TheTableHoldsItsRowsInOrder) {
  const auto defs = setting_defs();
  ASSERT_EQ(defs.size(), 27u);
  std::vector<std::string> secrets, choices;
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const SettingDef& def = defs[i];
    EXPECT_TRUE(keys.insert(def.key).second) << def.key;
    EXPECT_EQ(def.key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_"), std::string_view::npos);
    // Rows 0 to 10 are the AI group and rows 11 to 26 are not, so a row cannot cross that border
    // unnoticed.
    EXPECT_EQ(def.group == kAiSettingsGroup, i < 11) << def.key;
    // Compares addresses: the lookup must answer the table's own row, not a copy.
    EXPECT_EQ(find_setting(def.key), &def);
    if (def.kind == SettingKind::secret) secrets.emplace_back(def.key);
    if (def.kind == SettingKind::choice) {
      choices.emplace_back(def.key);
      ASSERT_FALSE(def.choices.empty()) << def.key;
      EXPECT_EQ(def.choices.front().value, "") << def.key;
    } else {
      EXPECT_TRUE(def.choices.empty()) << def.key;
    }
  }
  EXPECT_EQ(secrets, (std::vector<std::string>{
                         "HALVORIX_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY",
                         "GEMINI_API_KEY", "ANTHROPIC_API_KEY", "SEGMENTATION_TOKEN", "ORVEX_TOKEN",
                         "BREVIX_TOKEN", "AUDRIX_API_KEY", "MCP_TOKEN"}));
  EXPECT_EQ(choices, (std::vector<std::string>{"AI_MODE", "VELTRA_PROVIDER", "NAVIGATOR",
                                               "MCP_SERVER", "UPDATE_CHANNEL"}));
  EXPECT_EQ(environment_only_keys().size(), 18u);
  for (std::string_view key : environment_only_keys()) EXPECT_FALSE(keys.contains(key)) << key;
}

TEST(SettingDefs, KeysMatchExactly) {
  // Neither case nor white space is forgiven, and a prefix does not match.
  for (std::string_view key :
       {"ai_mode", "AI_MODE ", " AI_MODE", "AI_MOD", "", "CHATGPT_AUTH", "OPENAI_BASE_URL"}) {
    EXPECT_EQ(find_setting(key), nullptr) << key;
  }
}

}  // namespace
}  // namespace lumivane::app
