/*
 * Checks how a port text becomes a number or one fixed error, and what an access token must look
 * like. The two token functions are tested together: what the maker returns has to pass the
 * problem check, which gives nothing for a good token and a message for a bad one.
 */
#include "core/mcp/mcp_settings.h"

#include <gtest/gtest.h>

namespace lumivane::core::mcp {
namespace {

TEST(McpPortTest, Table) {
  // A port of -1 marks text that must fail. Missing and empty text both give 7437; a leading plus
  // is accepted, a leading space is not.
  const std::pair<std::optional<std::string>, int> cases[] = {
      {std::nullopt, 7437}, {"", 7437},       {"1024", 1024}, {"65535", 65535}, {"+8080", 8080},
      {"1023", -1},         {"65536", -1},    {"-1", -1},     {"80a", -1},      {"+", -1},
      {" 8080", -1},        {"0", -1},
  };
  for (const auto& [text, port] : cases) {
    auto parsed = parse_mcp_port(text);
    if (port < 0) {
      ASSERT_FALSE(parsed) << text.value_or("(none)");
      EXPECT_EQ(parsed.error(), "The MCP port must be a number from 1024 to 65535.");
    } else {
      EXPECT_EQ(parsed.value_or(0), port) << text.value_or("(none)");
    }
  }
}

TEST(McpTokenTest, MadeTokensAreSixtyFourLowerHexDigits) {
  const std::string a = new_mcp_token().value();
  const std::string b = new_mcp_token().value();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a[12], '4');  // the version nibble of the first UUID
  // The second UUID starts at index 32 without hyphens, so its version digit is at 32 + 12 = 44.
  EXPECT_EQ(a[44], '4');
  EXPECT_FALSE(mcp_token_problem(a));
}

TEST(McpTokenTest, Problems) {
  EXPECT_EQ(mcp_token_problem(std::string(31, 'x')),
            "The MCP access token must contain at least 32 characters.");
  EXPECT_FALSE(mcp_token_problem(std::string(32, 'x')));
  EXPECT_FALSE(mcp_token_problem(std::string(15, 'x') + " " + std::string(16, 'x')));
  // 32 characters, more than 32 bytes: long enough, but no client can send it.
  const std::string accented = std::string(31, 'x') + "\xC3\xA9";
  EXPECT_EQ(mcp_token_problem(accented),
            "The MCP access token may contain only visible ASCII characters, without spaces at "
            "either end.");
  EXPECT_TRUE(mcp_token_problem(" " + std::string(32, 'x')));
  // 32 bytes but 31 characters: the length is counted in characters and checked before the ASCII
  // rule.
  EXPECT_EQ(mcp_token_problem(std::string(30, 'x') + "\xC3\xA9"),
            "The MCP access token must contain at least 32 characters.");
}

}  // namespace
}  // namespace lumivane::core::mcp
