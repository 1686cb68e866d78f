/*
 * Checks two operations on real temporary folders: writing a target through a callback, and
 * sweeping up the partial files an interrupted write recorded. The write test runs once for each
 * way of placing the file and lists the folder after a success and after a failure, so a stray
 * partial file would show up by name. The sweep test lays out the leftovers by hand, then checks
 * the returned count, the chosen folder and the records folder together.
 */
#include "core/files/placed_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/file_io.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::files {
namespace {

namespace fs = std::filesystem;
using lumivane::testing::read_text;
using lumivane::testing::write_file;

// Opening with an error code gives an empty range when the folder cannot be read, so a records
// folder that does not exist also counts as empty. Directory order is unspecified, hence the sort.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// write_all returns zero on success and an error number otherwise; the number becomes the text
// that the callback hands back.
std::expected<void, std::string> write_text(int fd, std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  if (const int e = write_all(fd, bytes)) return std::unexpected(storage_error_text(e));
  return {};
}

// The parameter is passed on as the last argument of write_into_place: true for the unnamed file,
// false for the recorded partial file.
class PlacedFileTest : public ::testing::TestWithParam<bool> {
 protected:
  fs::path folder() const { return temp_.path() / "chosen"; }
  fs::path records() const { return temp_.path() / "data" / kPartRecordsFolder; }
  void SetUp() override { fs::create_directories(folder()); }

  lumivane::testing::TempDir temp_;
};

// Both ways (an unnamed file linked into place, and a recorded ".part" beside the target)
// leave only the finished target, and nothing at all when the write fails.
TEST_P(PlacedFileTest, LeavesTheTargetOnlyOrNothing) {
  const bool unnamed = GetParam();
  write_file(folder() / "study.zip", "old");
  // This takes the plain .part name beside the target, so a partial file using that same name
  // would overwrite it.
  write_file(folder() / "study.zip.part", "the user's own file");
  ASSERT_TRUE(write_into_place(
      folder() / "study.zip", records(), [](int fd) { return write_text(fd, "new"); }, unnamed));
  EXPECT_EQ(read_text(folder() / "study.zip"), "new");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"study.zip", "study.zip.part"}));
  EXPECT_EQ(read_text(folder() / "study.zip.part"), "the user's own file");
  EXPECT_TRUE(names_in(records()).empty());

  // The callback writes four bytes before it fails, so there is partial content to discard, and
  // its own error text must come back unchanged.
  auto failed = write_into_place(
      folder() / "other.zip", records(),
      [](int fd) {
        (void)write_text(fd, "half");
        return std::expected<void, std::string>(
            std::unexpected("The export could not be written."));
      },
      unnamed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The export could not be written.");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"study.zip", "study.zip.part"}));
  EXPECT_TRUE(names_in(records()).empty());
}

INSTANTIATE_TEST_SUITE_P(BothWays, PlacedFileTest, ::testing::Values(true, false));

// What a kill leaves: a record and the partial file it names. The sweep removes exactly
// those, never a file a record does not name, nor one that does not look like ours.
TEST(PlacedFileSweep, RemovesOnlyTheRecordedPartialFiles) {
  lumivane::testing::TempDir temp;
  const fs::path chosen = temp.path() / "chosen";
  const fs::path records = temp.path() / "data" / kPartRecordsFolder;
  write_file(chosen / "study.zip.1-0-ab.part", "left by a kill");
  write_file(chosen / "study.zip.part", "the user's own file");
  write_file(chosen / "notes.txt", "a file a broken record names");
  write_file(records / "1-0-ab.record", (chosen / "study.zip.1-0-ab.part").string());
  // The named file exists but lacks the 1-1-ab.part ending that would match its record, so it must
  // stay while the record goes.
  write_file(records / "1-1-ab.record", (chosen / "notes.txt").string());
  write_file(records / "1-2-ab.record", (chosen / "gone.zip.1-2-ab.part").string());
  write_file(records / "1-3-ab.record.part", "cut short");
  // Four entries are cleared from the records folder, but the count is 1: only
  // study.zip.1-0-ab.part was a matching file still on disk.
  EXPECT_EQ(sweep_recorded_parts(records), 1u);
  EXPECT_EQ(names_in(chosen), (std::vector<std::string>{"notes.txt", "study.zip.part"}));
  EXPECT_TRUE(names_in(records).empty());
  EXPECT_EQ(sweep_recorded_parts(temp.path() / "missing"), 0u);
}

}  // namespace
}  // namespace lumivane::core::files
