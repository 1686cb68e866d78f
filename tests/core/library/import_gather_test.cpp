/*
 * Checks how a selection of paths becomes a flat list of files to import, each with a display
 * name, a source and a size. The tests build real directory trees, pass them to the collector and
 * compare the names it returns, which also fixes the order of the walk. They cover links, special
 * files, odd names, depth, unreadable entries, the limit on the number of files, and cancellation.
 */
#include "core/library/import_gather.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::library {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text = "x") {
  lumivane::testing::write_file(path, text);
}

std::vector<std::string> names_of(const std::vector<ImportFile>& files) {
  std::vector<std::string> names;
  for (const ImportFile& file : files) names.push_back(file.name);
  return names;
}

// The stop flag here is never raised; the cancellation case calls collect_import_paths itself with
// a flag of its own.
std::expected<std::vector<ImportFile>, ImportFailure> collect(std::vector<fs::path> paths) {
  const std::atomic<bool> stop = false;
  return collect_import_paths(paths, stop);
}

TEST(CollectImportPaths, WalksFoldersInByteOrderAndSkipsLinksAndSpecialFiles) {
  lumivane::testing::TempDir dir;
  const fs::path root = dir.path() / "scans";
  write(root / "b.dcm", "bravo");
  write(root / "a" / "x.dcm");
  write(root / "B.dcm");
  // The lone byte 0xE9 is valid in a Linux file name but not in UTF-8. The display name shows
  // U+FFFD in its place.
  write(root / "caf\xe9.dcm");  // a Latin-1 name, not UTF-8
  fs::create_symlink(root / "b.dcm", root / "link.dcm");
  fs::create_directory_symlink(root / "a", root / "linked-folder");
  // Opening a FIFO for reading would wait for a writer forever.
  ASSERT_EQ(::mkfifo((root / "fifo.dcm").c_str(), 0600), 0);
  write(dir.path() / "single.dcm");

  // The link and the FIFO are also selected directly, so they must be skipped both as selected
  // paths and as folder entries.
  auto files = collect({root, dir.path() / "single.dcm", root / "link.dcm", root / "fifo.dcm"});
  ASSERT_TRUE(files) << files.error().message;
  // Byte order puts B (0x42) before a (0x61), b (0x62) and c (0x63), with folder a expanded at its
  // own place. The separately selected file follows, as in the selection.
  EXPECT_EQ(names_of(*files),
            (std::vector<std::string>{"scans/B.dcm", "scans/a/x.dcm", "scans/b.dcm",
                                      "scans/caf\uFFFD.dcm", "single.dcm"}));
  // The source keeps the real path while the name starts at the selected folder. The size is the
  // five bytes of bravo.
  EXPECT_EQ(std::get<fs::path>((*files)[2].source), root / "b.dcm");
  EXPECT_EQ((*files)[2].size, 5u);

  // A trailing separator still names the folder by its last component.
  auto trailing = collect({root.string() + "/"});
  ASSERT_TRUE(trailing) << trailing.error().message;
  EXPECT_EQ(trailing->front().name, "scans/B.dcm");
}

TEST(CollectImportPaths, FindsNothingInFoldersMoreThan31LevelsDown) {
  lumivane::testing::TempDir dir;
  fs::path folder = dir.path() / "deep";
  // Creates folders at depths 0 to 39 with one file in each, so eight of them lie beyond the
  // limit.
  for (int depth = 0; depth < 40; ++depth) {
    write(folder / "f.dcm");
    folder /= "d";
  }
  auto files = collect({dir.path() / "deep"});
  ASSERT_TRUE(files) << files.error().message;
  ASSERT_EQ(files->size(), 32u);  // in the folders at depths 0 to 31
  std::string deepest = "deep";
  for (int depth = 1; depth <= 31; ++depth) deepest += "/d";
  // The deepest file comes first because d sorts before f.dcm, so each level enters its subfolder
  // before taking its own file.
  EXPECT_EQ(files->front().name, deepest + "/f.dcm");
}

// An entry whose own metadata cannot be read is left out, and the rest of the folder is
// still taken: here a file whose full path is longer than the system allows.
TEST(CollectImportPaths, DropsAnEntryThatCannotBeLookedAt) {
  lumivane::testing::TempDir dir;
  fs::path folder = dir.path() / "long";
  const std::string part(200, 'd');
  while (folder.native().size() + part.size() + 1 < 3900) folder /= part;
  fs::create_directories(folder);
  write(folder / "a.dcm");
  // At 254 bytes the name fits the usual Linux limit of 255 for one component; only the full path
  // is too long.
  const std::string long_name = std::string(250, 'f') + ".dcm";
  ASSERT_GT(folder.native().size() + 1 + long_name.size(), std::size_t{PATH_MAX});
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Creating the file relative to the open folder passes the system just the short name, which
  // gets round the path limit. The same descriptor is needed later to remove it.
  const int file = ::openat(fd, long_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  write(dir.path() / "long" / "b.dcm");

  auto files = collect({dir.path() / "long"});
  ASSERT_TRUE(files) << files.error().message;
  ASSERT_EQ(files->size(), 2u);
  // b.dcm sorts before the folder of d characters. The readable a.dcm beside the overlong entry
  // must still be found.
  EXPECT_EQ(files->front().name, "long/b.dcm");
  EXPECT_TRUE(files->back().name.ends_with("/a.dcm"));
  ::unlinkat(fd, long_name.c_str(), 0);  // the folder's removal cannot reach it by path
  ::close(fd);
}

TEST(CollectImportPaths, FailsPastTwoThousandFilesOnAMissingPathOrWhenStopped) {
  lumivane::testing::TempDir dir;
  // Creates 2,001 files and removes one, so the first call sits exactly on the limit of 2,000 and
  // putting 0.dcm back passes it by one.
  for (int n = 0; n < 2'001; ++n) write(dir.path() / "many" / (std::to_string(n) + ".dcm"));
  fs::remove(dir.path() / "many" / "0.dcm");
  auto enough = collect({dir.path() / "many"});
  ASSERT_TRUE(enough) << enough.error().message;
  EXPECT_EQ(enough->size(), 2'000u);

  write(dir.path() / "many" / "0.dcm");
  auto too_many = collect({dir.path() / "many"});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "Select at most 2,000 files per import.");

  auto missing = collect({dir.path() / "missing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Storage error: No such file or directory");

  // The flag is up before the call begins, and the folder still holds too many files, yet the
  // result is the cancellation and not the limit.
  const std::atomic<bool> stop = true;
  const std::vector<fs::path> paths{dir.path() / "many"};
  auto stopped = collect_import_paths(paths, stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, core::FailureKind::stopped);
  EXPECT_EQ(stopped.error().message, "Cancelled.");
}

}  // namespace
}  // namespace lumivane::core::library
