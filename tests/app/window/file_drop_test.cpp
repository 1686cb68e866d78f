#include "app/window/file_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::app::window {
namespace {

struct DropCase {
  const char* name;
  std::string list;
  std::vector<std::string> paths;
};

TEST(FileDrop, TurnsTheLocalFilesOfAUriListIntoTheirPathsByteForByte) {
  const DropCase cases[] = {
      {"one file", "file:///data/ct/1.dcm\r\n", {"/data/ct/1.dcm"}},
      {"several, last line unended", "file:///a\r\nfile:///b/c", {"/a", "/b/c"}},
      {"percent-encoded", "file:///scans/my%20study%2350%25.zip\r\n", {"/scans/my study#50%.zip"}},
      {"UTF-8 name", "file:///scans/K%C3%B6rper\r\n", {"/scans/K\xC3\xB6rper"}},
      {"not UTF-8", "file:///scans/K%F6rper%FF\r\n", {"/scans/K\xF6rper\xFF"}},
      {"localhost", "file://localhost/srv/x.dcm\r\n", {"/srv/x.dcm"}},
      {"comments and blank lines", "# from a file manager\r\n\r\nfile:///x\r\n", {"/x"}},
      {"other hosts and schemes skipped",
       "file://scanner.example/x.dcm\r\nhttps://example.org/y.dcm\r\nfile:///kept\r\n",
       {"/kept"}},
      {"nothing", "", {}},
      {"not a uri", "just some text", {}},
  };
  for (const DropCase& c : cases) {
    std::vector<std::string> got;
    for (const auto& path : paths_from_uri_list(c.list)) got.push_back(path.native());
    EXPECT_EQ(got, c.paths) << c.name;
  }
}

}  // namespace
}  // namespace lumivane::app::window
