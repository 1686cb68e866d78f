#include "app/headless/script_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::app {
namespace {

// What the lines of `input` come out as, fed in pieces of `piece` bytes (a too-long line
// as "<too long>"), with a limit of 8 bytes a line.
std::vector<std::string> lines_of(const std::string& input, std::size_t piece) {
  ScriptLines lines(8);
  std::vector<std::string> out;
  auto take = [&](const ScriptLine& line) {
    out.push_back(line.too_long ? "<too long>" : std::string(line.text));
  };
  for (std::size_t at = 0; at < input.size(); at += piece) {
    // Each piece in storage of its own, gone once its lines are taken, as the program's
    // buffer is overwritten by its next read.
    const std::string bytes = input.substr(at, piece);
    lines.feed(bytes);
    while (const auto line = lines.next()) take(*line);
  }
  if (const auto last = lines.finish()) take(*last);
  return out;
}

TEST(ScriptLinesTest, LinesComeOutTheSameHoweverTheInputIsCut) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a\nbb\n\nccc", {"a", "bb", "", "ccc"}},
      // The limit is the line's bytes without its line end.
      {"12345678\n123456789\nok\n", {"12345678", "<too long>", "ok"}},
      // A too-long line is told once, however much of it follows.
      {std::string(100, 'x') + "\nok", {"<too long>", "ok"}},
      {"ok\n" + std::string(9, 'x'), {"ok", "<too long>"}},
      // The byte-order mark before the first line only.
      {bom + "a\n" + bom + "b\n", {"a", bom + "b"}},
      {bom, {""}},
      {"", {}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece = 1; piece <= c.input.size() + 1; ++piece) {
      EXPECT_EQ(lines_of(c.input, piece), c.lines) << "cut every " << piece << ": " << c.input;
    }
  }
}

}  // namespace
}  // namespace lumivane::app
