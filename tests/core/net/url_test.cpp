#include "core/net/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/text/url_display.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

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

// A browser's URL parser is the oracle of the host a browser sees: node's WHATWG URL.
TEST(WebHost, MatchesABrowsersUrlParser) {
  const std::string node = LUMIVANE_NODE;
  if (node.empty()) {
    if (std::getenv("CI")) FAIL() << "node is needed as the oracle and was not found";
    GTEST_SKIP() << "node not found";
  }
  const std::vector<std::string> urls = {
      "https://H.Example/API",
      "https://B\u00fccher.Example/",
      "https://\uff27\uff37.example/",
      "https://fa\u00df.de/",
      "https://xn--bcher-kva.example/",
      "https://\u0645\u062b\u0627\u0644.example/",
      "https://-x-.example/",
      "https://x..y/",
      "https://ex%41mple.com/",
      "http://0x7f.1/",
      "http://1.2.3.4.5/",
      "http://example.0x10/",
      "https://[0:0:0:0:0:FFFF:7F00:1]/",
      "https://[2001:DB8:0:0:1:0:0:1]/",
      "https://a\u200db.example/",
      "https://xn--a.example/",
  };
  lumivane::testing::TempDir dir;
  {
    std::ofstream in(dir.path() / "urls.txt");
    for (const std::string& url : urls) in << url << "\n";
  }
  const std::string script =
      "const fs = require('fs'); const [i, o] = process.argv.slice(1);"
      "fs.writeFileSync(o, fs.readFileSync(i, 'utf8').split('\\n').filter(Boolean).map(u => {"
      "try { return new URL(u).hostname; } catch { return '(refused)'; } }).join('\\n') + '\\n');";
  ASSERT_TRUE(
      lumivane::testing::run_program({node, "-e", script, (dir.path() / "urls.txt").string(),
                                      (dir.path() / "hosts.txt").string()}));
  std::ifstream out(dir.path() / "hosts.txt");
  for (const std::string& url : urls) {
    std::string browser;
    ASSERT_TRUE(std::getline(out, browser)) << url;
    const auto parsed = parse_url(url);
    const std::string ours =
        parsed ? web_host(*parsed).value_or("(refused)") : std::string("(not parsed)");
    EXPECT_EQ(ours, browser) << url;
  }
}

}  // namespace
}  // namespace lumivane::core::net
