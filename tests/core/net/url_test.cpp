#include "core/net/url.h"

#include <gtest/gtest.h>

#include "protocol/text/url_display.h"

namespace lumivane::core::net {
namespace {

// The parser and the address display must agree: whatever the parser takes for user
// information, the display leaves out.
TEST(ParseUrl, TakesRfc3986SchemesOnlyAndTheDisplayHidesWhatItCallsUserInformation) {
  const struct {
    const char* url;
    bool parses;
    const char* user;      // what the parser finds, when it parses
    const char* password;  // "" for none
  } cases[] = {
      {"https://user:hunter22@host.example/v1", true, "user", "hunter22"},
      {"HTTP://u@host.example", true, "u", ""},
      {"a+b-c.d://u:hunter22@host.example/", true, "u", "hunter22"},
      {"http://host.example/a:hunter22@b", true, "", ""},
      {"http://[::1]:8080/v1", true, "", ""},
      // Not a scheme by RFC 3986, or not "scheme://": refused, never read leniently.
      {"localhost:/u:hunter22@h/", false, "", ""},
      {"localhost:u:hunter22@h/", false, "", ""},
      {"http:/u:hunter22@host.example/", false, "", ""},
      {"1http://u:hunter22@host.example/", false, "", ""},
      {"+a://u:hunter22@host.example/", false, "", ""},
      {"ht_tp://u:hunter22@host.example/", false, "", ""},
      {"://u:hunter22@host.example/", false, "", ""},
      {"u:hunter22@host.example/", false, "", ""},
      {"host.example:8080", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.url);
    ASSERT_EQ(url.has_value(), c.parses) << c.url;
    const std::string shown = text::without_userinfo(c.url);
    if (!url) continue;
    EXPECT_EQ(url->user, c.user) << c.url;
    EXPECT_EQ(url->password.value_or(""), c.password) << c.url;
    if (!url->user.empty())
      EXPECT_EQ(shown.find(url->user + (url->password ? ":" : "@")), std::string::npos) << shown;
    if (url->password && !url->password->empty()) {
      EXPECT_EQ(shown.find(*url->password), std::string::npos) << c.url << " shows " << shown;
    }
  }
}

}  // namespace
}  // namespace lumivane::core::net
