// A kill at any moment of a backup or a share export, then the next start: the user's
// file is the one written before or a complete new one, and nothing else is left beside
// it nor in the records of partial files. LUMIVANE_KILL_RUNS sets the number of kills
// of each.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/files/placed_file.h"
#include "core/library/import.h"
#include "core/library/import_gather.h"
#include "core/workspace/share_transfer.h"
#include "core/workspace/workspace_archive.h"
#include "core/workspace/workspace_store.h"
#include "tests/core/library/library_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace lumivane::core::workspace {
namespace {

namespace fs = std::filesystem;

int kill_runs() {
  const char* text = std::getenv("LUMIVANE_KILL_RUNS");
  return text != nullptr ? std::atoi(text) : 20;
}

class ArchiveKill : public ::testing::Test {
 protected:
  // A library of a few real images and a few megabytes of annotations on one of them, so
  // that each archive takes a while to write.
  void SetUp() override {
    auto library = core::library::testing::open_or_fail(data());
    ASSERT_NE(library, nullptr);
    const std::atomic<bool> stop = false;
    const fs::path images[] = {fs::path(LUMIVANE_PYDICOM_DATA) / "test_files" / "CT_small.dcm",
                               fs::path(LUMIVANE_PYDICOM_DATA) / "test_files" / "MR_small.dcm"};
    auto files = core::library::collect_import_paths(images, stop);
    ASSERT_TRUE(files);
    ASSERT_TRUE(
        core::library::import_selection(*library, std::move(*files), std::nullopt, stop, {}));
    const lumivane::dicom::Instance ct =
        core::library::snapshot_studies(*library).at(0).series.at(0).instances.at(0);
    std::vector<::lumivane::workspace::Annotation> annotations(4000);
    for (std::size_t k = 0; k < annotations.size(); ++k) {
      auto& a = annotations[k];
      a.id = "a" + std::to_string(k);
      a.target = {ct.studyUID, ct.seriesUID, ct.sopUID, 1};
      a.label = std::string(400, static_cast<char>('a' + k % 26));
      a.color = "#ffcc80";
      a.points = {{static_cast<double>(k), 0, 0}, {0, 1, 0}};
      a.normal = {0, 0, 1};
    }
    ASSERT_TRUE(replace_annotation_items(*library, annotations));
    fs::create_directories(chosen());
  }

  fs::path data() const { return temp_.path() / "data"; }
  fs::path chosen() const { return temp_.path() / "chosen"; }

  // Kills the worker writing `target` again and again, at random moments; after each
  // kill opens the library as a start does and hands the target's bytes to `check`.
  void kill_and_check(const char* mode, const fs::path& target,
                      const std::function<void(const std::vector<std::uint8_t>&)>& check) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int run = 0; run < kill_runs(); ++run) {
      const std::chrono::microseconds wait(std::uniform_int_distribution<int>(0, 150'000)(random));
      ASSERT_TRUE(lumivane::testing::kill_after(
          {LUMIVANE_ARCHIVE_KILL_WORKER, mode, data().string(), target.string()}, wait));
      auto library = core::library::testing::open_or_fail(data());
      ASSERT_NE(library, nullptr);
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(chosen())) {
        left.push_back(entry.path().filename().string());
      }
      ASSERT_EQ(left, std::vector<std::string>{target.filename().string()}) << "run " << run;
      check(lumivane::testing::read_bytes(target));
      const fs::path records = data() / core::files::kPartRecordsFolder;
      ASSERT_TRUE(!fs::exists(records) || fs::is_empty(records)) << "run " << run;
      if (HasFatalFailure()) return;
    }
  }

  lumivane::testing::TempDir temp_;
};

TEST_F(ArchiveKill, AKilledBackupLeavesTheOldFileOrTheWholeNewOne) {
  const fs::path target = chosen() / "backup.zip";
  std::vector<std::uint8_t> whole;
  {
    auto library = core::library::testing::open_or_fail(data());
    ASSERT_TRUE(backup_workspace_archive(*library, {}, target, std::nullopt));
    whole = lumivane::testing::read_bytes(target);
  }
  ASSERT_GT(whole.size(), 2'000'000u);
  // Every backup of the same library has the same bytes.
  kill_and_check("backup", target, [&](const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(bytes == whole) << bytes.size() << " bytes instead of " << whole.size();
  });
}

TEST_F(ArchiveKill, AKilledShareExportLeavesTheOldFileOrTheWholeNewOne) {
  const fs::path target = chosen() / "shared.enc";
  std::size_t whole = 0;
  {
    auto library = core::library::testing::open_or_fail(data());
    ASSERT_TRUE(export_share_file(*library, {}, target, std::nullopt));
    whole = lumivane::testing::read_bytes(target).size();
  }
  // Each export seals the same archive under a key of its own: the same size, and the
  // header of a share file.
  const std::string magic("LVSHARE\0", 8);
  kill_and_check("share", target, [&](const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(bytes.size(), whole);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 8), magic);
  });
}

}  // namespace
}  // namespace lumivane::core::workspace
