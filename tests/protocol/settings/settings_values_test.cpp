#include "protocol/settings/settings_values.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivane::settings {
namespace {

SettingsValues read(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  auto values = read_settings_values(*value);
  EXPECT_TRUE(values) << text;
  return values ? *values : SettingsValues{};
}

TEST(SettingsValues, TextsInKeyOrder) {
  EXPECT_EQ(read(R"({"b":"2","a":"1","B":"3","é":"4"})"),
            (SettingsValues{{"B", "3"}, {"a", "1"}, {"b", "2"}, {"é", "4"}}));
  EXPECT_EQ(read("{}"), SettingsValues{});
}

// One value of the wrong kind must not lose the other settings: the next change would
// write the stored object back from what was read.
TEST(SettingsValues, ValuesOfOtherKindsAreLeftOut) {
  EXPECT_EQ(read(R"({"AI_MODE":"local","MCP_PORT":7437,"X":null,"Y":[],"MCP_SERVER":"on"})"),
            (SettingsValues{{"AI_MODE", "local"}, {"MCP_SERVER", "on"}}));
}

TEST(SettingsValues, OnlyAnObjectReads) {
  auto r = read_settings_values(*json::parse(R"(["a"])"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, "invalid type: sequence, expected a map");
}

}  // namespace
}  // namespace lumivane::settings
