#include "protocol/text/url_display.h"

#include <gtest/gtest.h>

namespace lumivane::text {
namespace {

TEST(DisplayAddresses, UserInformationIsNeverShown) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:pass@host.example/v1", "https://host.example/v1"},
      {"https://a@b:c@host.example:8443", "https://host.example:8443"},
      {"http://host.example/path@here?q=a@b#x@y", "http://host.example/path@here?q=a@b#x@y"},
      {"user:pass@host.example/v1", "host.example/v1"},
      {"https://host.example", "https://host.example"},
      {"", ""},
      {"host/path?next=https://u:p@other", "host/path?next=https://u:p@other"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_userinfo(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace lumivane::text
