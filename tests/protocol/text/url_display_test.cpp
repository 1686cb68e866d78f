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
      {"host.example/path?next=https://u:p@other", "host.example/path?next=https://u:p@other"},
      // A name without a dot may be the start of a password: all up to the last "@" goes.
      {"host/path?next=https://u:p@other", "other"},
      {"http://localhost:8080/a@b", "http://localhost:8080/a@b"},
      {"http://10.0.0.1/a@b", "http://10.0.0.1/a@b"},
      // Passwords typed raw, with characters that would end an authority.
      {"https://u:pa/ss@gw.example", "https://gw.example"},
      {"https://u:p#w@gw.example/v1", "https://gw.example/v1"},
      {"https://u:p?w@gw.example", "https://gw.example"},
      {"https://u:p@ss/w@gw.example", "https://gw.example"},
      {"https://tok/en+x=@gw.example:8443", "https://gw.example:8443"},
      {"https://u:p@host.example/a@b", "https://b"},  // the path may go with it
      {"http://[::1]:8080/a@b", "http://[::1]:8080/a@b"},
      {"http://u:p@[::1]:8080/v1", "http://[::1]:8080/v1"},
      {"https://:8443/x@y", "https://y"},
      // Not an RFC 3986 scheme: read from the start, as a text without one.
      {"1http://u:p@host.example", "host.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_userinfo(c.url), c.shown) << c.url;
}

TEST(DisplayAddresses, AuthorityStartsAfterAnRfc3986SchemeAndTwoSlashes) {
  const struct {
    const char* url;
    std::optional<std::size_t> start;
  } cases[] = {
      {"https://h", 8},  {"a+b-c.d://h", 10},
      {"Z9://h", 5},     {"localhost:/u:p@h/", {}},
      {"http:/h", {}},   {"1http://h", {}},
      {"-a://h", {}},    {"ht_tp://h", {}},
      {"://h", {}},      {"", {}},
      {"h.example", {}}, {"mailto:a@b", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(url_authority_start(c.url), c.start) << c.url;
}

}  // namespace
}  // namespace lumivane::text
