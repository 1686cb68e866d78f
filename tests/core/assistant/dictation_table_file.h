#pragma once

// A table of dictation messages kept as a data file: one row a line, its kind, the message
// and the finding it records, split by tabs; lines opening with "#" and empty lines are
// notes. The rows live as long as the program, so they are read as the header tables are.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "tests/core/assistant/dictation_table.h"

namespace lumivane::core::assistant::testing {

inline Said said_of(std::string_view kind) {
  static constexpr std::pair<std::string_view, Said> kKinds[] = {
      {"dictation", Said::dictation}, {"question", Said::question}, {"refusal", Said::refusal},
      {"remark", Said::remark},       {"reply", Said::reply},       {"doubt", Said::doubt},
      {"condition", Said::condition}, {"request", Said::request},   {"model", Said::model},
      {"unclear", Said::unclear}};
  for (const auto& [name, said] : kKinds)
    if (name == kind) return said;
  ADD_FAILURE() << "no kind " << kind;
  return Said::remark;
}

// The rows of the file at `path`, read once.
inline std::span<const DictationRow> read_dictation_table(const std::string& path) {
  static std::deque<std::string> texts;
  static std::deque<std::vector<DictationRow>> tables;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<DictationRow>& rows = tables.emplace_back();
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t first = line.find('\t'), second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      ADD_FAILURE() << path << ": " << line;
      continue;
    }
    const std::string& message = texts.emplace_back(line.substr(first + 1, second - first - 1));
    const std::string& finding = texts.emplace_back(line.substr(second + 1));
    rows.push_back({said_of(line.substr(0, first)), message, finding});
  }
  return rows;
}

}  // namespace lumivane::core::assistant::testing
