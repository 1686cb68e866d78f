/*
 * Checks which ZIP member names an import passes over, using one table that pairs a name with the
 * expected answer.
 */
#include "core/archive/import_names.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lumivane::core::archive {
namespace {

TEST(IsIgnoredImportName, FollowsTheNameRules) {
  // LICENSE and DICOMDIR are matched in either case and on the last path part, so DICOMDIR/a.dcm
  // is kept, while a folder such as .git or .. rules out what lies beneath it. A backslash
  // separates nothing.
  const struct {
    std::string_view name;
    bool ignored;
  } cases[] = {
      {"scans/", true},
      {"scans/a.dcm", false},
      {"a.dcm", false},
      {"__MACOSX/._a.dcm", true},
      {"__MACOSX/inner.zip", true},
      {"x/__MACOSXsomething/a.dcm", true},
      {"__MACOS/a.dcm", false},
      {".DS_Store", true},
      {"study/.git/config", true},
      {"../a.dcm", true},
      {"./a.dcm", false},
      {"scans/.", false},
      {"README.TXT", true},
      {"docs/readme", true},
      {"license.md", true},
      {"LICENSES/a.dcm", false},
      {"a/LICENSE-2.txt", true},
      {"DICOMDIR", true},
      {"dicomdir", true},
      {"DICOMDIR.bak", false},
      {"DICOMDIR/a.dcm", false},
      {"back\\.hidden", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ignored_import_name(c.name), c.ignored) << c.name;
  }
}

}  // namespace
}  // namespace lumivane::core::archive
