// The scripted decisions service as a program, for the page's tests:
//
//   scripted_decisions_server SCRIPT.json question-list|question-map PATH
//
// serves the script (its JSON form: {"message": {"question": ["choice", p] or p}}) at
// PATH on 127.0.0.1, writes its address as one line on standard output, and serves until
// standard input closes.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/app/assistant/scripted_decisions.h"

int main(int argc, char** argv) {
  namespace json = lumivane::json;
  namespace fake = lumivane::app::testing;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SCRIPT.json question-list|question-map PATH\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const auto parsed = json::parse(text.str());
  const auto script = parsed ? fake::decision_script_from_json(*parsed) : std::nullopt;
  const std::string dialect = argv[2];
  if (!script || (dialect != "question-list" && dialect != "question-map")) {
    std::fprintf(stderr, "%s: not a decision script, or an unknown dialect\n", argv[1]);
    return 2;
  }
  fake::ScriptedDecisions decisions(
      dialect == "question-list" ? fake::Dialect::question_list : fake::Dialect::question_map,
      *script, argv[3]);
  std::printf("%s\n", decisions.url().c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
