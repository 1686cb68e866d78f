// The README is read by users setting the program up: every setting, environment
// variable and command it names must be one the program has.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/settings/setting_defs.h"
#include "app/top/dispatcher.h"

namespace lumivane::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

// Every quoted text of the program's sources and build files: a variable that the program
// or its build reads is named there as a literal (or as a CMake option).
std::string program_texts() {
  std::string all;
  for (const char* folder : {"app", "core", "tools", "protocol"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(LUMIVANE_SOURCE_DIR) / folder)) {
      const auto ext = entry.path().extension();
      if (ext == ".cpp" || ext == ".h" || entry.path().filename() == "CMakeLists.txt") {
        all += read_file(entry.path());
      }
    }
  }
  return all + read_file(fs::path(LUMIVANE_SOURCE_DIR) / "CMakeLists.txt");
}

const std::string kReadme = read_file(fs::path(LUMIVANE_SOURCE_DIR) / "README.md");

TEST(ReadmeNames, EverySettingAndVariableItNamesExists) {
  ASSERT_FALSE(kReadme.empty());
  const std::string sources = program_texts();
  const auto& env_only = environment_only_keys();
  std::set<std::string> unknown;
  for (const std::string& name : matches(kReadme, std::regex("`\\$?([A-Z][A-Z0-9_]{2,})`"))) {
    if (find_setting(name)) continue;
    if (std::find(env_only.begin(), env_only.end(), name) != env_only.end()) continue;
    if (sources.find('"' + name + '"') != std::string::npos) continue;
    if (sources.find("option(" + name) != std::string::npos) continue;
    unknown.insert(name);
  }
  EXPECT_TRUE(unknown.empty()) << "named in the README but unknown to the program: "
                               << ::testing::PrintToString(unknown);
}

TEST(ReadmeNames, TheCommandsTheEndOfInputDoesNotWaitForAreTheTablesOwn) {
  // The paragraph on the end of the headless input names the commands that wait on
  // others; it names exactly the rows that say so.
  const auto start = kReadme.find("Only the commands whose answers wait on someone else");
  const auto end = kReadme.find("Then the program ends", start);
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string paragraph = kReadme.substr(start, end - start);
  std::set<std::string> rows;
  for (const CommandSpec& spec : command_table()) {
    if (spec.waits == Waits::on_others) rows.insert(std::string(spec.name));
  }
  EXPECT_EQ(matches(paragraph, std::regex("`([a-z][a-z0-9_]+)`")), rows);
}

TEST(ReadmeNames, TheSettingsItNamesForAiAreTheTablesRows) {
  // The set-up section names the settings a user sets; each must be a row the page shows,
  // not only an environment key.
  const auto section_start = kReadme.find("## AI set-up");
  const auto section_end = kReadme.find("\n## ", section_start + 1);
  ASSERT_NE(section_start, std::string::npos);
  const std::string section = kReadme.substr(section_start, section_end - section_start);
  for (const std::string& name : matches(section, std::regex("`([A-Z][A-Z0-9_]{2,})`"))) {
    if (name.starts_with("LUMIVANE_")) continue;
    EXPECT_NE(find_setting(name), nullptr) << name;
  }
}

TEST(ReadmeNames, EveryCommandItSendsIsInTheCommandTable) {
  const auto commands = matches(kReadme, std::regex("\"cmd\":\"([a-z_]+)\""));
  ASSERT_FALSE(commands.empty());
  for (const std::string& name : commands) EXPECT_NE(find_command(name), nullptr) << name;
}

}  // namespace
}  // namespace lumivane::app
