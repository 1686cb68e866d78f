/*
 * Runs whole imports against a real library in a temporary folder and checks the summary, the
 * catalogue rows, the stored files and the progress reports. Selections come from the pydicom test
 * files, prepared ZIP archives, bytes built in memory and sparse files that only claim a large
 * size. The fixture holds one library, one stop flag and one progress log, which successive runs
 * in a test share, so a test that repeats runs must reset what it relies on. Later tests cover
 * cancelling, repairing stored files, example studies and the memory budget for parsing.
 */
#include "core/library/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/import_names.h"
#include "core/dicom/parse.h"
#include "core/library/example_import.h"
#include "core/library/file_store.h"
#include "library_fixture.h"
#include "tests/core/archive/zip_builder.h"
#include "tests/support/files.h"

namespace lumivane::core::library {
namespace {

namespace fs = std::filesystem;
using lumivane::dicom::ImportIssue;
using lumivane::dicom::ImportSummary;
using testing::Catalogue;

const fs::path kTestFiles = fs::path(LUMIVANE_PYDICOM_DATA) / "test_files";
const fs::path kZips = LUMIVANE_IMPORT_ZIPS;

using lumivane::testing::read_bytes;

// The display name is only the last path component, unlike gathered folders, whose names begin
// with the folder. The size is read now, so a later change to the file is not reflected in it.
ImportFile on_disk(const fs::path& path) {
  return {path.filename().string(), path, fs::file_size(path)};
}
ImportFile in_memory(std::string name, std::vector<std::uint8_t> bytes) {
  // Taken before the bytes are moved into the result; afterwards the vector would no longer give
  // the size.
  const std::uint64_t size = bytes.size();
  return {std::move(name), std::move(bytes), size};
}

std::vector<ImportFile> gathered(std::vector<fs::path> paths) {
  const std::atomic<bool> stop = false;
  auto files = collect_import_paths(paths, stop);
  EXPECT_TRUE(files) << files.error().message;
  // A failed gather has already been recorded as a test failure, so the empty list only lets the
  // test carry on without reading a missing value.
  return files ? std::move(*files) : std::vector<ImportFile>{};
}

std::string text_of(const events::ImportProgress& p) {
  return p.phase + " " + std::to_string(p.current) + "/" + std::to_string(p.total);
}

// A sparse file: its length costs no disk space.
void make_sparse(const fs::path& path, std::uint64_t size, const std::string& head = "") {
  std::ofstream(path, std::ios::binary) << head;
  fs::resize_file(path, size);
}

// The library lives in a data subfolder, leaving room beside it for inputs such as big and samples
// that stored_files must not count.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT_NE in SetUp keeps the test body from running with a null library.
    library_ = testing::open_or_fail(data());
    ASSERT_NE(library_, nullptr);
  }
  fs::path data() const { return temp_.path() / "data"; }

  std::expected<ImportSummary, ImportFailure> run(
      std::vector<ImportFile> files, const std::optional<std::string>& example_id = {}) {
    return import_selection(*library_, std::move(files), example_id, stop_,
                            [&](const events::ImportProgress& p) {
                              // Each report is logged before the stop check, so stop_at_ = 1
                              // raises the flag during the first report and the log then holds one
                              // entry.
                              progress_.push_back(text_of(p));
                              if (stop_at_ && progress_.size() == *stop_at_) stop_ = true;
                            });
  }
  // For imports expected to succeed: a failure is reported with its message, and an empty summary
  // is returned so that the caller's own checks still run.
  ImportSummary imported(std::vector<ImportFile> files,
                         const std::optional<std::string>& example_id = {}) {
    auto summary = run(std::move(files), example_id);
    EXPECT_TRUE(summary) << summary.error().message;
    return summary ? std::move(*summary) : ImportSummary{};
  }

  // Makes the library hold `bytes` of images already: one recorded image whose stored
  // file is sparse.
  void fill_library(std::uint64_t bytes) {
    ParsedFile big = testing::image("9.9.9", "9.9", "9.9.1", testing::hash_of(99), bytes);
    // The sparse file goes where the library would store this hash, with the length the record
    // states, so row and disk agree.
    const fs::path path = *stored_file_path(data(), big.instance.hash);
    fs::create_directories(path.parent_path());
    make_sparse(path, bytes);
    auto added = add_instances(*library_, {big}, std::nullopt);
    ASSERT_TRUE(added) << added.error();
  }

  // Reads through a Catalogue opened for this one query, not through library_, so the checks see
  // what is in the data folder.
  std::string catalogue_value(const std::string& sql) { return Catalogue(data()).value(sql); }
  std::size_t stored_files() const {
    std::size_t n = 0;
    // Counts every regular file below the dicom folder, whatever its name, so a leftover partial
    // file would raise the number too.
    for (const auto& entry : fs::recursive_directory_iterator(data() / "dicom")) {
      n += entry.is_regular_file();
    }
    return n;
  }

  // Declared before library_, so it is destroyed after it: the library is closed before its folder
  // is removed.
  lumivane::testing::TempDir temp_;
  std::unique_ptr<StudyLibrary> library_;
  // run never clears this flag. Once raised, it would stop every later import of the same test
  // unless the test resets it.
  std::atomic<bool> stop_ = false;
  std::optional<std::size_t> stop_at_;  // sets the stop flag at this progress report
  std::vector<std::string> progress_;
};

std::vector<std::string> issue_files(const ImportSummary& summary) {
  std::vector<std::string> files;
  for (const ImportIssue& issue : summary.issues) files.push_back(issue.file);
  return files;
}

// File and reason must match within the same issue; the right reason on another file does not
// count.
bool has_issue(const ImportSummary& summary, const std::string& file, const std::string& reason) {
  for (const ImportIssue& issue : summary.issues) {
    if (issue.file == file && issue.reason == reason) return true;
  }
  return false;
}

constexpr const char* kConflict = "Conflicting SOP instance UID; original kept.";

// Imports one large folder twice, then deletes a study. Most figures are checked against each
// other, not as fixed numbers, so the test does not depend on the exact set of pydicom files.
TEST_F(ImportTest, PydicomTestFilesOnceThenOnlyAsDuplicatesThenOneRemoved) {
  const std::vector<ImportFile> candidates = gathered({kTestFiles});
  std::size_t considered = 0;  // what the import does not skip by name
  for (const ImportFile& file : candidates)
    considered += !core::archive::is_ignored_import_name(file.name);
  // Guards the premise: at least one candidate must be skipped by name, or the checks on skipped
  // files would prove nothing.
  ASSERT_LT(considered, candidates.size());  // README.txt and the DICOMDIR files

  const ImportSummary first = imported(gathered({kTestFiles}));
  EXPECT_GT(first.added, 40u);
  // Every file that is not skipped by name ends in exactly one group: added, duplicate or issue. A
  // file dropped silently would break the sum.
  EXPECT_EQ(first.added + first.duplicates + first.issues.size(), considered);
  EXPECT_FALSE(first.studyIds.empty());
  // The same SOP instance UID in other encodings: the first in name order is kept.
  EXPECT_TRUE(has_issue(first, "test_files/MR_small_bigendian.dcm", kConflict));
  EXPECT_TRUE(has_issue(first, "test_files/rtplan.dcm",
                        "No supported pixel data (document, report, or index)."));
  for (const std::string& file : issue_files(first)) {
    EXPECT_FALSE(file.ends_with("/DICOMDIR") || file.ends_with("README.txt")) << file;
  }
  // Stops the test if the instance is absent, since the next check dereferences the result.
  ASSERT_TRUE(find_instance(*library_, "1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457"));
  EXPECT_EQ(
      find_instance(*library_, "1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457")->instance.fileName,
      "test_files/MR_small.dcm");
  EXPECT_EQ(catalogue_value("SELECT COUNT(*) FROM instances"), std::to_string(first.added));
  // The total counts the skipped files as well, so the last report reaches the full number of
  // candidates.
  EXPECT_EQ(progress_.back(), "Reading DICOM images " + std::to_string(candidates.size()) + "/" +
                                  std::to_string(candidates.size()));

  // Everything accepted the first time is a duplicate now; nothing is written.
  const std::string seq = catalogue_value("SELECT MAX(seq) FROM instances");
  const ImportSummary second = imported(gathered({kTestFiles}));
  EXPECT_EQ(second.added, 0u);
  // Files added the first time join the earlier duplicates. Conflicting and unsupported files are
  // issues again, in the same order, and not duplicates.
  EXPECT_EQ(second.duplicates, first.added + first.duplicates);
  EXPECT_EQ(issue_files(second), issue_files(first));
  EXPECT_TRUE(second.studyIds.empty());
  EXPECT_EQ(catalogue_value("SELECT COUNT(*) FROM instances"), std::to_string(first.added));
  // An unchanged highest number shows that the second run used up no sequence numbers either.
  EXPECT_EQ(catalogue_value("SELECT MAX(seq) FROM instances"), seq);

  const std::size_t studies = snapshot_studies(*library_).size();
  auto removed = delete_study(*library_, first.studyIds.front());
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(catalogue_value("PRAGMA integrity_check"), "ok");
  // The old library is closed before the same folder is opened again. The reopened one has to load
  // from disk, so the lower study count proves that the deletion was saved.
  library_.reset();
  library_ = testing::open_or_fail(data());
  EXPECT_EQ(snapshot_studies(*library_).size(), studies - 1);
}

TEST_F(ImportTest, DicomdirFolderImportsItsImagesAndSkipsItsIndexes) {
  const ImportSummary summary = imported(gathered({kTestFiles / "dicomdirtests"}));
  EXPECT_EQ(summary.added, 31u);
  for (const std::string& file : issue_files(summary)) {
    // The records of the tiny index tree carry no images.
    EXPECT_TRUE(file.starts_with("dicomdirtests/TINY_ALPHA/") ||
                file.starts_with("dicomdirtests/DICOMDIR-"))
        << file;
  }
  // The library was empty before, so each study it now holds must be one that this import reports.
  EXPECT_EQ(summary.studyIds.size(), snapshot_studies(*library_).size());
  EXPECT_EQ(catalogue_value("PRAGMA integrity_check"), "ok");
}

TEST_F(ImportTest, AppliesInSelectionOrderAcrossArchivesAndReportsEachStep) {
  // The plain file comes before the archive, so the archive's copy of it is the duplicate;
  // the archive's other entry is new, and the three conflicting encodings are reported
  // where they stand.
  const ImportSummary summary = imported(
      {on_disk(kTestFiles / "CT_small.dcm"), on_disk(kZips / "stored.zip"),
       on_disk(kTestFiles / "MR_small_bigendian.dcm"), on_disk(kTestFiles / "CT_small.dcm")});
  // Added are the plain CT file and the archive's MR entry. Duplicates are the archive's CT entry
  // and the CT file selected again at the end.
  EXPECT_EQ(summary.added, 2u);
  EXPECT_EQ(summary.duplicates, 2u);
  ASSERT_EQ(summary.issues.size(), 1u);
  EXPECT_EQ(summary.issues[0].file, "MR_small_bigendian.dcm");
  EXPECT_EQ(summary.issues[0].reason, kConflict);
  // Top-level files count out of 4. The archive takes the second place without a line of its own
  // there: its two entries are unpacked, then read as 1/2 and 2/2, and counting resumes at 3/4.
  EXPECT_EQ(progress_,
            (std::vector<std::string>{"Reading DICOM images 1/4", "Unpacking archive 1/2",
                                      "Unpacking archive 2/2", "Reading DICOM images 1/2",
                                      "Reading DICOM images 2/2", "Reading DICOM images 3/4",
                                      "Reading DICOM images 4/4"}));
  // Numbered in the order applied, and named as selected or as inside the archive.
  Catalogue catalogue(data());
  // Ordering by seq shows the order of application. The MR image bears its name inside the
  // archive, with no archive name in front.
  EXPECT_EQ(catalogue.column("SELECT json_extract(meta, '$.fileName') FROM instances ORDER BY seq"),
            (std::vector<std::string>{"CT_small.dcm", "MR_small.dcm"}));
  EXPECT_EQ(catalogue.column("SELECT seq FROM instances ORDER BY seq"),
            (std::vector<std::string>{"1", "2"}));

  // Later imports number on.
  const ImportSummary more = imported({on_disk(kTestFiles / "JPEG2000.dcm")});
  EXPECT_EQ(more.added, 1u);
  EXPECT_EQ(catalogue.value("SELECT MAX(seq) FROM instances"), "3");
  EXPECT_EQ(more.studyIds.size(), 1u);
}

// The first four cases must fail the whole import with nothing stored. The last part shows that
// one file that is too large on its own is merely an issue.
TEST_F(ImportTest, LimitsOfASelection) {
  const fs::path big = temp_.path() / "big";
  fs::create_directories(big);
  // Two files of 300 MiB declare 600 MiB together, past the 512 MiB total. Each alone is also past
  // the 256 MiB allowed for a single file.
  make_sparse(big / "a.dcm", 300ull << 20);
  make_sparse(big / "b.dcm", 300ull << 20);
  make_sparse(big / "long.zip", 300ull << 20, "PK");

  std::vector<ImportFile> many;
  for (int n = 0; n < 2'001; ++n) many.push_back(in_memory(std::to_string(n), {}));
  std::vector<ImportFile> archive_after_ten;
  for (int n = 0; n < 10; ++n) archive_after_ten.push_back(in_memory(std::to_string(n), {1}));
  // The ten files before it leave 2,000 - 10 = 1,990 places, so an archive of 1,991 entries is one
  // too many. The message gives the remaining allowance, not the general limit.
  archive_after_ten.push_back(
      in_memory("late.zip", core::archive::testing::build({.count = 1'991})));
  ImportFile grown = on_disk(big / "long.zip");
  // The listed size passes every check made on declared sizes, so only the real 300 MiB found on
  // disk can trigger the limit.
  grown.size = 100;  // as it was when listed

  struct Case {
    const char* what;
    std::vector<ImportFile> files;
    const char* failure;
  };
  std::vector<Case> cases;
  cases.push_back({"2,001 files", std::move(many), "Select at most 2,000 files per import."});
  cases.push_back(
      {"600 MiB declared", gathered({big / "a.dcm", big / "b.dcm"}), "Import exceeds 512 MiB."});
  cases.push_back({"an archive after 10 counted files", std::move(archive_after_ten),
                   "ZIP exceeds 1990 entries."});
  cases.push_back({"an archive that grew past 256 MiB", {}, "File exceeds 256 MiB."});
  cases.back().files.push_back(std::move(grown));
  // The cases are not const because each selection is moved into its run.
  for (Case& c : cases) {
    auto summary = run(std::move(c.files));
    ASSERT_FALSE(summary) << c.what;
    EXPECT_EQ(summary.error().message, c.failure) << c.what;
  }
  EXPECT_EQ(stored_files(), 0u);

  // A file declared over 256 MiB is an issue; the rest is imported.
  const ImportSummary summary = imported(gathered({big / "a.dcm", kTestFiles / "CT_small.dcm"}));
  EXPECT_EQ(summary.added, 1u);
  ASSERT_EQ(summary.issues.size(), 1u);
  EXPECT_EQ(summary.issues[0].file, "a.dcm");
  EXPECT_EQ(summary.issues[0].reason, "File exceeds 256 MiB.");
}

TEST_F(ImportTest, LibraryBudgetCountsWhatIsStoredAlready) {
  // The budget is 768 MiB including what the library already holds. One recorded image of 767 MiB
  // leaves 1 MiB for each selection below.
  fill_library((768ull << 20) - (1ull << 20));  // 1 MiB left
  std::vector<std::uint8_t> bomb = read_bytes(kZips / "zeros.zip");
  // Declare 1,000 bytes in the central directory while the data inflates to 4 MiB.
  const auto central = std::search(bomb.begin(), bomb.end(), "PK\1\2", "PK\1\2" + 4);
  ASSERT_NE(central, bomb.end());
  // Little-endian for 0x03E8, which is 1,000.
  const std::uint8_t declared[4] = {0xE8, 0x03, 0, 0};
  // Offset 24 of a ZIP central directory header is the four-byte uncompressed size.
  std::copy(declared, declared + 4, central + 24);

  struct Case {
    const char* what;
    ImportFile file;
    const char* failure;
  };
  // The untouched archive already declares more than the 1 MiB left and is refused on that figure.
  // The altered one passes that check with its 1,000 bytes and has to be caught while its data is
  // being inflated.
  const Case cases[] = {
      {"declared past the budget", on_disk(kZips / "zeros.zip"), "Expanded ZIP exceeds 1 MiB."},
      {"inflates past the budget", in_memory("bomb.zip", bomb),
       "Expanded ZIP exceeds the memory limit."},
  };
  for (const Case& c : cases) {
    auto summary = run({c.file});
    ASSERT_FALSE(summary) << c.what;
    EXPECT_EQ(summary.error().message, c.failure) << c.what;
  }

  // Plain files count against the same budget as they are read.
  std::vector<ImportFile> files;
  // Thirty copies of one image would be stored once, yet the import still fails: the budget counts
  // the bytes of each file read, not only those that would be new.
  for (int n = 0; n < 30; ++n) files.push_back(on_disk(kTestFiles / "CT_small.dcm"));
  auto summary = run(std::move(files));
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message,
            "Import or session memory limit reached. Remove a study or use a smaller selection.");
  // The one row is the filler image; none of the copies read before the limit was recorded.
  EXPECT_EQ(catalogue_value("SELECT COUNT(*) FROM instances"), "1");
}

TEST_F(ImportTest, ArchivesOfTheZipToolMapToTheirOutcomes) {
  struct Case {
    const char* archive;
    std::uint64_t added;  // when it imports
    const char* failure;  // when it does not
  };
  const Case cases[] = {
      {"stored.zip", 2, nullptr},
      {"deflated.zip", 2, nullptr},
      {"comment.zip", 2, nullptr},  // a 40,000-byte archive comment
      {"macosx.zip", 1, nullptr},   // resource forks and a nested archive under __MACOSX
      {"encrypted.zip", 0, "Encrypted ZIP archives are not supported."},
      {"bzip2.zip", 0, "Unsupported ZIP compression."},
      {"nested.zip", 0, "Nested ZIP archives are not supported."},
  };
  for (const Case& c : cases) {
    // A new library for each archive, because the same images imported twice would count as
    // duplicates and change the added figure.
    lumivane::testing::TempDir temp;
    auto library = testing::open_or_fail(temp.path());
    auto summary = import_selection(*library, {on_disk(kZips / c.archive)}, {}, stop_, {});
    if (c.failure == nullptr) {
      ASSERT_TRUE(summary) << c.archive << ": " << summary.error().message;
      EXPECT_EQ(summary->added, c.added) << c.archive;
      EXPECT_TRUE(summary->issues.empty()) << c.archive;
    } else {
      ASSERT_FALSE(summary) << c.archive;
      EXPECT_EQ(summary.error().message, c.failure) << c.archive;
      // The refused archives may hold readable images too, but none of them may reach the library.
      EXPECT_TRUE(snapshot_studies(*library).empty());
    }
  }

  // A damaged entry fails the archive by name.
  std::vector<std::uint8_t> damaged = read_bytes(kZips / "stored.zip");
  // Inverting all eight bits guarantees a changed byte. The entry is stored without compression,
  // so the damage shows only in its checksum.
  damaged[2'000] ^= 0xFF;  // inside CT_small.dcm's stored data
  auto summary = run({in_memory("damaged.zip", damaged)});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message,
            "ZIP entry \"CT_small.dcm\" is damaged: its CRC-32 checksum does not match.");
}

TEST_F(ImportTest, AnArchiveOfSkippedNamesNamesEachSkippedEntry) {
  namespace zip = core::archive::testing;
  const std::vector<std::uint8_t> ct_bytes = read_bytes(kTestFiles / "CT_small.dcm");
  // The ZIP builder takes entry contents as strings, so the image bytes are copied into one; the
  // length comes from the iterators and zero bytes are kept.
  const std::string ct(ct_bytes.begin(), ct_bytes.end());
  const char* kSkipped = "Skipped for its name (hidden, unsafe or not an image).";
  const auto all_skipped = zip::build(
      {.entries = {zip::stored("../up.dcm", ct), zip::stored("scans/", ""),
                   zip::stored(".git/a.dcm", ct), zip::stored("README.txt", "read me")}});
  // The import succeeds with nothing added. The issues are what tells the user why an archive full
  // of files gave no images.
  const ImportSummary summary = imported({in_memory("skipped.zip", all_skipped)});
  EXPECT_EQ(summary.added, 0u);
  // The folder entry holds no file and is not mentioned.
  EXPECT_EQ(issue_files(summary),
            (std::vector<std::string>{"../up.dcm", ".git/a.dcm", "README.txt"}));
  for (const ImportIssue& issue : summary.issues) EXPECT_EQ(issue.reason, kSkipped);

  // Beside an image that imports, skipped names stay quiet.
  const auto one_kept =
      zip::build({.entries = {zip::stored("../up.dcm", ct), zip::stored("ct.dcm", ct)}});
  // The same unsafe name as before raises no issue now, because one entry of the archive was
  // imported.
  const ImportSummary kept = imported({in_memory("kept.zip", one_kept)});
  EXPECT_EQ(kept.added, 1u);
  EXPECT_TRUE(kept.issues.empty());
}

TEST_F(ImportTest, CancelChangesNothing) {
  // One image goes in first, so the checks can tell an untouched library from an emptied one.
  ASSERT_EQ(imported({on_disk(kTestFiles / "JPEG2000.dcm")}).added, 1u);
  const std::size_t files_before = stored_files();

  struct Case {
    const char* what;
    std::vector<ImportFile> files;
    std::size_t stop_at;  // progress report after which the flag is set
  };
  // In the first case two files are still to come, in the second one more entry is to be unpacked,
  // and in the third the only file has already been reported when the flag goes up.
  Case cases[] = {
      {"while reading files",
       gathered({kTestFiles / "CT_small.dcm", kTestFiles / "MR_small.dcm",
                 kTestFiles / "JPGExtended.dcm"}),
       1},
      {"while unpacking", {on_disk(kZips / "stored.zip")}, 1},
      {"after the last file", {on_disk(kTestFiles / "CT_small.dcm")}, 1},
  };
  for (Case& c : cases) {
    // The case before left the flag raised and its reports in the log. Both must be cleared, since
    // run compares the length of the log with stop_at_.
    stop_ = false;
    progress_.clear();
    stop_at_ = c.stop_at;
    auto summary = run(std::move(c.files));
    ASSERT_FALSE(summary) << c.what;
    EXPECT_EQ(summary.error().kind, core::FailureKind::stopped) << c.what;
    EXPECT_EQ(summary.error().message, "Cancelled.");
    // No further report may follow the one that raised the flag.
    EXPECT_EQ(progress_.size(), c.stop_at) << c.what;
    EXPECT_EQ(stored_files(), files_before) << c.what;
    EXPECT_EQ(catalogue_value("SELECT COUNT(*) FROM instances"), "1") << c.what;
    // The index in memory is checked as well as the rows, so the two cannot drift apart after a
    // cancel.
    EXPECT_EQ(library_->read_index()->instances.size(), 1u) << c.what;
  }
}

// A cancel that comes once every file is read, while the files are flushed or the rows
// written, still holds. The test keeps the index read, so that the import waits at its
// commit's lock once past its last file; the cancel comes while it waits.
TEST_F(ImportTest, ACancelBeforeTheCommitStillHolds) {
  ASSERT_EQ(imported({on_disk(kTestFiles / "JPEG2000.dcm")}).added, 1u);
  const std::size_t files_before = stored_files();
  // Held in an optional so that the test can release the reader at a chosen moment, before the end
  // of the scope.
  std::optional<StudyLibrary::IndexReader> reading(library_->read_index());
  std::atomic<bool> read_all = false;
  std::optional<std::expected<ImportSummary, ImportFailure>> summary;
  std::thread importing([&] {
    // The selection has one file, so its progress report means the last file has been reached. The
    // result is written on this thread and read by the test only after join.
    summary = import_selection(*library_, {on_disk(kTestFiles / "CT_small.dcm")}, std::nullopt,
                               stop_, [&](const events::ImportProgress&) { read_all = true; });
  });
  while (!read_all) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The pause only makes it likely that the import has reached the lock. If it is slower, the
  // outcome is the same, because the reader still blocks the commit when the flag goes up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // on to the lock
  // The flag must be raised before the reader is released; the other way round, the import could
  // commit before it saw the cancel.
  stop_ = true;
  reading.reset();
  importing.join();
  ASSERT_TRUE(summary && !*summary);
  EXPECT_EQ((*summary).error().kind, core::FailureKind::stopped);
  EXPECT_EQ((*summary).error().message, "Cancelled.");
  EXPECT_EQ(stored_files(), files_before);
  EXPECT_EQ(catalogue_value("SELECT COUNT(*) FROM instances"), "1");
  EXPECT_EQ(library_->read_index()->instances.size(), 1u);
}

TEST_F(ImportTest, StoredFileCutShortIsWrittenAgain) {
  const std::vector<std::uint8_t> ct = read_bytes(kTestFiles / "CT_small.dcm");
  const std::vector<std::uint8_t> mr = read_bytes(kTestFiles / "MR_small.dcm");
  // The stored path depends on the content hash, so each file is parsed once here to learn where
  // the library will keep it.
  const std::string ct_hash = core::dicom::parse_dicom_file(ct, "ct")->instance.hash;
  const std::string mr_hash = core::dicom::parse_dicom_file(mr, "mr")->instance.hash;
  const fs::path ct_path = *stored_file_path(data(), ct_hash);
  const fs::path mr_path = *stored_file_path(data(), mr_hash);

  // A recorded image whose file lost its end.
  ASSERT_EQ(imported({in_memory("ct.dcm", ct)}).added, 1u);
  // The row stays in the catalogue while its file shrinks to 100 bytes, so the record and the disk
  // now disagree on the length.
  fs::resize_file(ct_path, 100);
  // A file left by a run that stopped before its commit, cut short by a crash.
  fs::create_directories(mr_path.parent_path());
  std::ofstream(mr_path, std::ios::binary) << "short";

  const ImportSummary summary = imported({in_memory("ct.dcm", ct), in_memory("mr.dcm", mr)});
  // Repairing a file does not change how it is counted: the CT image has a row and is a duplicate,
  // while the MR image had only a stray file and is new.
  EXPECT_EQ(summary.added, 1u);
  EXPECT_EQ(summary.duplicates, 1u);
  // Both files must hold their full bytes again, whether the image was counted as a duplicate or
  // as added.
  EXPECT_EQ(read_bytes(ct_path), ct);
  EXPECT_EQ(read_bytes(mr_path), mr);
  EXPECT_FALSE(fs::exists(ct_path.string() + ".part"));
}

TEST_F(ImportTest, ExampleStudyImportsOnceAndNamesItsStudies) {
  const ResourceDirs dirs{temp_.path() / "samples", temp_.path() / "templates",
                          temp_.path() / "manual"};
  fs::create_directories(dirs.samples);
  // The catalogue entry ct looks for lung-ct.zip, so a small test archive under that name takes
  // the place of the real example.
  fs::copy_file(kZips / "stored.zip", dirs.samples / "lung-ct.zip");
  const auto open = [&](std::string_view id) {
    return import_example_study(dirs, *library_, id, stop_, {});
  };

  // Ids are case-sensitive here too. The id mr is a known entry, but no archive for it was put in
  // the samples folder.
  EXPECT_EQ(open("CT").error().message, "Unknown example study.");
  EXPECT_EQ(open("mr").error().message, "This example is missing from the installation.");

  auto first = open("ct");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->added, 2u);
  // The two images belong to different studies, so both ids have to be listed.
  ASSERT_EQ(first->studyIds.size(), 2u);
  for (const std::string& id : first->studyIds) {
    const auto study = find_study(*library_, id);
    ASSERT_TRUE(study);
    // Both studies get the title of the catalogue entry as their description, including the one
    // made from the MR image.
    EXPECT_EQ(study->description, "Lung CT");
    EXPECT_EQ(study->exampleId, "ct");
  }

  // Opened again: nothing added, the studies still listed, the user's description kept.
  ASSERT_TRUE(set_study_description(*library_, first->studyIds[0], "Mine"));
  auto second = open("ct");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->added, 0u);
  EXPECT_EQ(second->duplicates, 2u);
  // A plain import that adds nothing lists no studies. Opening an example does list them, so the
  // caller still learns which studies to show.
  EXPECT_EQ(second->studyIds, first->studyIds);
  // The title is not applied again to a study that is already in the library.
  EXPECT_EQ(find_study(*library_, first->studyIds[0])->description, "Mine");
}

// A deflated data set of 4,637 bytes that inflates to 262,682: its parse needs both.
const fs::path kDeflated = kTestFiles / "image_dfl.dcm";

TEST_F(ImportTest, ParsesWaitForRoomInTheParseBudgetAndGiveItBack) {
  // Room for one inflated data set at a time: the copies wait for each other.
  core::runtime::MemoryBudget budget("Reading this file", 300'000);
  std::vector<ImportFile> files;
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm"}) {
    // One such parse needs 4,637 + 262,682 = 267,319 bytes, which fits in 300,000. Two at once
    // would need 534,638, so the second has to wait.
    files.push_back(in_memory(name, read_bytes(kDeflated)));
  }
  files.push_back(on_disk(kTestFiles / "CT_small.dcm"));
  auto summary = import_selection(*library_, std::move(files), std::nullopt, stop_, {}, budget);
  ASSERT_TRUE(summary) << summary.error().message;
  // The three copies give one added image and two duplicates; the CT file is the other one added.
  // Waiting for room must not turn a file into an issue.
  EXPECT_EQ(summary->added, 2u);
  EXPECT_EQ(summary->duplicates, 2u);
  EXPECT_TRUE(summary->issues.empty());
  // Whatever was reserved for a parse must be back once the import returns, or later parses would
  // find less room.
  EXPECT_EQ(budget.held(), 0u);
}

// Waiting cannot help a file that needs more than the whole budget, so it becomes an issue while
// the rest of the selection is imported.
TEST_F(ImportTest, AFileWhoseParseAlonePassesTheBudgetIsAnIssueWithItsSentence) {
  core::runtime::MemoryBudget budget("Reading this file", 100 * 1024);
  std::vector<ImportFile> files = {on_disk(kDeflated), on_disk(kTestFiles / "CT_small.dcm")};
  auto summary = import_selection(*library_, std::move(files), std::nullopt, stop_, {}, budget);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->added, 1u);
  // The figure covers the file and its inflated data: 267,319 bytes are just over 261 KiB, rounded
  // up to 262. The limit of 102,400 bytes is exactly 100 KiB.
  EXPECT_TRUE(
      has_issue(*summary, "image_dfl.dcm",
                "Reading this file needs 262 KiB of memory, more than the 100 KiB it may use."))
      << ::testing::PrintToString(issue_files(*summary));
  EXPECT_EQ(budget.held(), 0u);

  // A file larger than the whole budget is refused before it is read.
  core::runtime::MemoryBudget tiny("Reading this file", 1024);
  summary = import_selection(*library_, {on_disk(kTestFiles / "MR_small.dcm")}, std::nullopt, stop_,
                             {}, tiny);
  // Even with its only file refused, the import itself succeeds and reports the refusal as an
  // issue.
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->added, 0u);
  ASSERT_EQ(summary->issues.size(), 1u);
  EXPECT_TRUE(summary->issues[0].reason.starts_with("Reading this file needs "));
  // A refused file must leave no reservation behind.
  EXPECT_EQ(tiny.held(), 0u);
}

}  // namespace
}  // namespace lumivane::core::library
