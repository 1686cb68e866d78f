#include "core/library/store_sweep.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "core/dicom/content_hash.h"
#include "core/dicom/parse.h"
#include "core/files/placed_file.h"
#include "core/library/file_store.h"
#include "core/library/import.h"
#include "core/library/study_library.h"
#include "library_fixture.h"
#include "tests/core/library/kill_export.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::library {
namespace {

namespace fs = std::filesystem;

using lumivane::testing::write_file;

std::vector<std::string> store_names(const fs::path& root) {
  std::vector<std::string> names;
  if (!fs::exists(root / "dicom")) return names;
  for (const auto& entry : fs::recursive_directory_iterator(root / "dicom")) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Starts the kill worker with `args`, kills it after a random wait of up to 120 ms and
// waits for its end; false when it could not start.
bool kill_after(std::mt19937& random, const std::vector<std::string>& args) {
  return lumivane::testing::kill_after(
      args, std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 120)(random)));
}

TEST(StoreSweep, RemovesPartsAndUnnamedFilesAndNothingElse) {
  lumivane::testing::TempDir temp;
  const std::string named(64, 'a'), unnamed(64, 'b'), misplaced(64, 'c');
  const fs::path store = temp.path() / "dicom";
  write_file(store / "aa" / named, "kept: a row names it");
  write_file(store / "aa" / (named + ".part"), "half written");
  write_file(store / "bb" / unnamed, "left by a kill");
  write_file(store / "bb" / (unnamed + ".part"), "half written");
  write_file(store / "aa" / misplaced, "not under its own prefix: not ours to judge");
  write_file(store / "bb" / "notes.txt", "not a stored file");
  write_file(store / "zz" / unnamed, "not a store folder");

  EXPECT_EQ(sweep_store_leftovers(temp.path(), {named}), 3u);
  EXPECT_TRUE(fs::exists(store / "aa" / named));
  EXPECT_TRUE(fs::exists(store / "aa" / misplaced));
  EXPECT_TRUE(fs::exists(store / "bb" / "notes.txt"));
  EXPECT_TRUE(fs::exists(store / "zz" / unnamed));
  EXPECT_FALSE(fs::exists(store / "aa" / (named + ".part")));
  EXPECT_FALSE(fs::exists(store / "bb" / unnamed));
  EXPECT_FALSE(fs::exists(store / "bb" / (unnamed + ".part")));
}

TEST(StoreSweep, OpeningTheLibrarySweepsWhatNoRowNames) {
  lumivane::testing::TempDir temp;
  const std::string unnamed(64, 'b');
  write_file(temp.path() / "dicom" / "bb" / unnamed, "left by a kill");
  write_file(temp.path() / "dicom" / "bb" / (unnamed + ".part"), "half written");
  auto library = testing::open_or_fail(temp.path());
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(store_names(temp.path()).empty());
}

// After a kill at any moment of an import or a removal, the next start finds the store
// and the catalogue in agreement: no part file, no file that no row names, and no row
// whose file is missing or short. LUMIVANE_KILL_RUNS sets the number of kills.
TEST(StoreSweep, AKillAtAnyMomentLeavesNothingBehindAndLosesNothing) {
  const char* runs_text = std::getenv("LUMIVANE_KILL_RUNS");
  const int runs = runs_text != nullptr ? std::atoi(runs_text) : 50;
  lumivane::testing::TempDir temp;
  const fs::path images = temp.path() / "images";
  fs::create_directories(images);
  for (const char* name :
       {"CT_small.dcm", "MR_small.dcm", "JPEG2000.dcm", "MR_small_RLE.dcm", "rtplan.dcm"}) {
    fs::copy_file(fs::path(LUMIVANE_PYDICOM_DATA) / "test_files" / name, images / name);
  }
  const fs::path data = temp.path() / "data";
  std::mt19937 random(12345);
  for (int run = 0; run < runs; ++run) {
    ASSERT_TRUE(kill_after(random, {LUMIVANE_KILL_WORKER, data.string(), images.string()}));

    auto library = testing::open_or_fail(data);
    ASSERT_NE(library, nullptr);
    std::vector<std::string> named;
    {
      const auto index = library->read_index();
      for (const ParsedFile& entry : index->instances) {
        ASSERT_TRUE(is_stored(data, entry.instance.hash, entry.instance.size))
            << "run " << run << ": lost " << entry.instance.hash;
        named.push_back(entry.instance.hash);
      }
    }
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    ASSERT_EQ(store_names(data), named) << "run " << run;
  }
}

// Copies of `source` that are the images of other studies: in `folder`/studyS, `count`
// images of study S, each with the last four digits of the study's and the image's UIDs
// made S and K wherever the file holds them.
void write_studies(const fs::path& source, const fs::path& folder, int studies, int count) {
  const std::vector<std::uint8_t> bytes = lumivane::testing::read_bytes(source);
  const auto parsed = core::dicom::parse_dicom_file(bytes, source.filename().string());
  ASSERT_TRUE(parsed) << parsed.error();
  const std::string study_uid = parsed->instance.studyUID, sop_uid = parsed->instance.sopUID;
  ASSERT_TRUE(study_uid.size() > 4 && sop_uid.size() > 4);
  const auto replaced = [](std::string text, const std::string& uid, int n) {
    const std::string other = uid.substr(0, uid.size() - 4) + std::to_string(10000 + n).substr(1);
    for (std::size_t at = text.find(uid); at != std::string::npos; at = text.find(uid, at + 1)) {
      text.replace(at, uid.size(), other);
    }
    return text;
  };
  const std::string text(bytes.begin(), bytes.end());
  for (int s = 0; s < studies; ++s) {
    for (int k = 0; k < count; ++k) {
      write_file(folder / ("study" + std::to_string(s)) / ("image" + std::to_string(k) + ".dcm"),
                 replaced(replaced(text, study_uid, s), sop_uid, s * count + k));
    }
  }
}

// A kill at any moment of a run of imports, one study each (the studies removed after
// the last), loses nothing committed: at the next start every study in the library has
// all its images, and every image's stored file holds the very bytes whose hash names
// it. LUMIVANE_KILL_RUNS sets the number of kills.
TEST(StoreSweep, AKillDuringAnImportLeavesEveryCommittedStudyWhole) {
  const char* runs_text = std::getenv("LUMIVANE_KILL_RUNS");
  const int runs = runs_text != nullptr ? std::atoi(runs_text) : 30;
  constexpr int kStudies = 4, kImages = 20;
  lumivane::testing::TempDir temp;
  const fs::path studies = temp.path() / "studies";
  write_studies(fs::path(LUMIVANE_PYDICOM_DATA) / "test_files" / "CT_small.dcm", studies, kStudies,
                kImages);
  {  // each copy is an image of its own
    auto library = testing::open_or_fail(temp.path() / "check");
    ASSERT_NE(library, nullptr);
    const std::atomic<bool> stop = false;
    auto files = collect_import_paths(std::vector<fs::path>{studies}, stop);
    ASSERT_TRUE(files);
    auto summary = import_selection(*library, std::move(*files), std::nullopt, stop, {});
    ASSERT_TRUE(summary) << summary.error().message;
    ASSERT_EQ(summary->added, static_cast<std::uint64_t>(kStudies * kImages));
    ASSERT_EQ(summary->studyIds.size(), static_cast<std::size_t>(kStudies));
  }
  const fs::path data = temp.path() / "data";
  std::mt19937 random(24680);
  int whole_studies = 0;
  for (int run = 0; run < runs; ++run) {
    ASSERT_TRUE(lumivane::testing::kill_after(
        {LUMIVANE_KILL_WORKER, "studies", data.string(), studies.string()},
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random))));

    auto library = testing::open_or_fail(data);
    ASSERT_NE(library, nullptr);
    library->wait_for_store_sweep();
    for (const auto& study : snapshot_studies(*library)) {
      std::size_t count = 0;
      for (const auto& series : study.series) count += series.instances.size();
      ASSERT_EQ(count, static_cast<std::size_t>(kImages)) << "run " << run;
      ++whole_studies;
    }
    const auto index = library->read_index();
    for (const ParsedFile& entry : index->instances) {
      const auto bytes = read_stored_file(*stored_file_path(data, entry.instance.hash));
      ASSERT_TRUE(bytes) << "run " << run << ": " << bytes.error();
      ASSERT_EQ(core::dicom::content_hash(*bytes), entry.instance.hash) << "run " << run;
    }
  }
  // Kills came while studies were committed, not all before the first commit.
  EXPECT_GT(whole_studies, 0);
}

// A kill at any moment of an export leaves, after the next start, the whole target or
// none, and nothing else in the target's folder nor in the records.
TEST(StoreSweep, AKillDuringAnExportLeavesTheWholeTargetOrNothing) {
  const char* runs_text = std::getenv("LUMIVANE_KILL_RUNS");
  const int runs = runs_text != nullptr ? std::atoi(runs_text) : 50;
  lumivane::testing::TempDir temp;
  const fs::path data = temp.path() / "data";
  const fs::path chosen = temp.path() / "chosen";
  fs::create_directories(chosen);
  const fs::path target = chosen / "study.zip";
  std::mt19937 random(54321);
  for (int run = 0; run < runs; ++run) {
    ASSERT_TRUE(
        kill_after(random, {LUMIVANE_KILL_WORKER, "export", data.string(), target.string()}));

    auto library = testing::open_or_fail(data);
    ASSERT_NE(library, nullptr);
    library->wait_for_store_sweep();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(chosen)) {
      left.push_back(entry.path().filename().string());
    }
    if (!left.empty()) {
      ASSERT_EQ(left, std::vector<std::string>{"study.zip"}) << "run " << run;
      const std::vector<std::uint8_t> bytes = lumivane::testing::read_bytes(target);
      ASSERT_EQ(bytes.size(), lumivane::testing::kExportBytes) << "run " << run;
      ASSERT_EQ(std::count(bytes.begin(), bytes.end(), lumivane::testing::kExportByte),
                static_cast<std::ptrdiff_t>(bytes.size()));
    }
    const fs::path records = data / core::files::kPartRecordsFolder;
    ASSERT_TRUE(!fs::exists(records) || fs::is_empty(records)) << "run " << run;
  }
}

}  // namespace
}  // namespace lumivane::core::library
