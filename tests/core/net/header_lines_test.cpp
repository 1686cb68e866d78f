#include "core/net/header_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::core::net {
namespace {

std::vector<Header> read_lines(const std::vector<std::string>& lines) {
  std::vector<Header> headers;
  for (const std::string& line : lines) add_header_line(headers, line);
  return headers;
}

struct HeaderCase {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> expected;
};

TEST(HeaderLines, ReadsFieldsOfTheLastResponse) {
  const std::vector<HeaderCase> cases = {
      {"plain fields",
       {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "B:\t two \r\n", "\r\n"},
       {{"A", "1"}, {"B", "two"}}},
      {"a redirect starts over",
       {"HTTP/1.1 302 Found\r\n", "A: 1\r\n", "HTTP/2 200\r\n", "C: 3\r\n"},
       {{"C", "3"}}},
      {"a folded value", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "  more\r\n"}, {{"A", "1 more"}}},
      {"a line of blanks alone",
       {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", " \t \r\n", " \r\n"},
       {{"A", "1"}}},
      {"a continuation first", {"  more\r\n", "A: 1\r\n"}, {{"A", "1"}}},
      {"no colon", {"HTTP/1.1 200 OK\r\n", "garbage\r\n"}, {}},
      {"faulty bytes", {"X\xff: \xfe\r\n"}, {{"X\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},
  };
  for (const HeaderCase& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const Header& h : read_lines(c.lines)) got.emplace_back(h.name, h.value);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace lumivane::core::net
