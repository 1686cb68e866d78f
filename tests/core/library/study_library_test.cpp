/*
 * Drives the study library through its free functions on a real data directory and checks each
 * outcome from two sides. A test acts on a StudyLibrary, then compares what its index answers with
 * the rows that a Catalogue reads by SQL from the same library.sqlite, so a write that reached
 * only one side shows. The Catalogue also damages rows and plants triggers that refuse a
 * statement, which makes a failure happen at a chosen step. Closing and reopening the library
 * separates what was stored from what was only held in memory. An image's file must be in the
 * store before the image is added.
 */
#include "core/library/study_library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/dicom/content_hash.h"
#include "core/library/file_store.h"
#include "core/library/workspace_rows.h"
#include "library_fixture.h"
#include "tests/support/job_root.h"

namespace lumivane::core::library {
namespace {

using testing::Catalogue;
using testing::hash_of;
using testing::image;
using testing::open_or_fail;

// Stores each image's file and adds them.
std::vector<std::string> add(StudyLibrary& library, std::vector<ParsedFile> images,
                             const std::optional<std::string>& example_id = std::nullopt) {
  // The files go first: the images are moved away on the next line, and an add whose file is
  // missing fails with a storage error.
  testing::store_files(library, images);
  auto ids = add_instances(library, std::move(images), example_id);
  // A non-fatal check, since a fatal one returns void and this helper returns a value. After a
  // failed add the caller goes on with an empty list.
  EXPECT_TRUE(ids) << ids.error();
  return ids ? *ids : std::vector<std::string>{};
}

// Gives the UIDs in the order the index holds them, so comparing the result with a list checks
// order as well as membership.
std::vector<std::string> sop_uids(const StudyLibrary& library) {
  std::vector<std::string> uids;
  for (const ParsedFile& file : library.read_index()->instances)
    uids.push_back(file.instance.sopUID);
  return uids;
}

// Goes through a snapshot and so lists the studies that the library groups from its images. A
// study row without images has to be looked for in the catalogue instead.
std::vector<std::string> study_ids(const StudyLibrary& library) {
  std::vector<std::string> ids;
  for (const auto& study : snapshot_studies(library)) ids.push_back(study.id);
  return ids;
}

// GoogleTest builds a new fixture for each test, so no test sees another's rows or files.
// Libraries and catalogues are locals of the test bodies and are closed before temp_ is destroyed.
class StudyLibraryTest : public ::testing::Test {
 protected:
  // A subdirectory that the fixture does not create, so that the first open has to make it.
  std::filesystem::path dir() const { return temp_.path() / "data"; }
  lumivane::testing::TempDir temp_;
};

TEST_F(StudyLibraryTest, NewDataDirectoryGetsStoreCatalogueAndSchemaInWriteAheadMode) {
  auto library = open_or_fail(dir());
  ASSERT_TRUE(library);
  EXPECT_TRUE(std::filesystem::is_directory(dir() / "dicom"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir() / "library.sqlite"));
  EXPECT_TRUE(snapshot_studies(*library).empty());
  EXPECT_EQ(get_library_used_bytes(*library), 0u);

  Catalogue catalogue(dir());
  // Write-ahead mode is recorded in the database file itself, so a second connection can see what
  // the library chose.
  EXPECT_EQ(catalogue.value("PRAGMA journal_mode"), "wal");
  const std::vector<std::string> schema = {"index instances_study", "index workspace_items_study",
                                           "table instances",       "table studies",
                                           "table workspace_items", "table workspace_kv"};
  // Leaves out SQLite's own objects, such as the automatic indexes behind unique keys. Sorting by
  // the joined text puts every "index ..." before every "table ...", which is the order of the
  // list above.
  const std::string query =
      "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1";
  EXPECT_EQ(catalogue.column(query), schema);

  // A second and third run find the same schema and rows.
  library.reset();
  // The library here is a temporary that is destroyed at the end of this statement, so the next
  // line opens a closed library and has to read the image from disk.
  add(*open_or_fail(dir()), {image("1.1", "S", "A", hash_of(1))});
  auto again = open_or_fail(dir());
  EXPECT_EQ(catalogue.column(query), schema);
  EXPECT_EQ(sop_uids(*again), std::vector<std::string>{"1.1"});
  EXPECT_EQ(catalogue.value("PRAGMA integrity_check"), "ok");
}

TEST_F(StudyLibraryTest, OpenLoadsInSequenceThenUidOrderAndGroups) {
  {
    // "3" is added before "1", so the order of insertion is the opposite of the UID order expected
    // below. Without the tie-break by UID the reopened library could list them as added.
    auto library = open_or_fail(dir());
    add(*library, {image("3", "S", "A", hash_of(3)), image("1", "S", "A", hash_of(1))});
  }
  Catalogue catalogue(dir());
  // An image stored beside "1" with the same sequence number loads after it by UID.
  catalogue.execute("UPDATE instances SET seq = 7 WHERE sop_uid IN ('3', '1')");
  auto library = open_or_fail(dir());
  EXPECT_EQ(sop_uids(*library), (std::vector<std::string>{"1", "3"}));
  // The fixture's images count four bytes each, so two images with different content make 8.
  EXPECT_EQ(get_library_used_bytes(*library), 8u);
  // The lookups of a whole file, of its tags and of its record must agree with one another and
  // with the image as it was first built, after a trip through the stored JSON.
  const auto found = find_instance(*library, "3");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->instance, image("3", "S", "A", hash_of(3)).instance);
  EXPECT_EQ(found->tags, image("3", "S", "A", hash_of(3)).tags);
  EXPECT_EQ(get_instance_tags(*library, "3"), found->tags);
  EXPECT_EQ(find_instance_record(*library, "3"), found->instance);
  EXPECT_EQ(study_ids(*library), std::vector<std::string>{"S"});
  EXPECT_FALSE(find_instance(*library, "2"));
  EXPECT_FALSE(find_instance_record(*library, "2"));
}

TEST_F(StudyLibraryTest, OneUnreadableRowFailsTheOpen) {
  struct Case {
    const char* set;
    const char* failure_begins;
  };
  // Each case damages one column in a different way. In the second, SQLite's replace() swaps the
  // hash inside the meta text for a relative path: the JSON stays well formed, so the value of the
  // hash is what gets it refused.
  const Case cases[] = {
      {"meta = '{not json'", "Invalid data: "},
      {"meta = replace(meta, hash, '../../../etc/passwd')", "Invalid data: "},
      {"tags = '{}'", "Invalid data: "},
      {"meta = x'7b7d'", "Library database error: "},  // a blob, not text
  };
  {
    auto library = open_or_fail(dir());
    add(*library, {image("1", "S", "A", hash_of(1)), image("2", "S", "A", hash_of(2))});
  }
  Catalogue catalogue(dir());
  // A TEMP table belongs to one connection, so the same Catalogue has to do the damage and the
  // repair, and the library opened in between does not see the copy.
  catalogue.execute("CREATE TEMP TABLE good AS SELECT * FROM instances");
  for (const Case& c : cases) {
    // Only "2" is damaged. Image "1" stays readable, which shows that the open gives up as a whole
    // and does not return the rows it could load.
    catalogue.execute(std::string("UPDATE instances SET ") + c.set + " WHERE sop_uid = '2'");
    auto library = open_library(dir());
    ASSERT_FALSE(library) << c.set;
    EXPECT_TRUE(library.error().starts_with(c.failure_begins)) << c.set << ": " << library.error();
    // Puts both rows back, so that the next case starts from good data and fails for its own
    // damage alone.
    catalogue.execute("DELETE FROM instances; INSERT INTO instances SELECT * FROM good");
  }
  // The open succeeds once the last damage is undone, so the failures above came from the rows and
  // not from the repeated opening.
  EXPECT_TRUE(open_library(dir()));
}

// The library's own threads (its checkpoints, its sweep) count in the job of the tree it
// is given, and end with their stop: the tree's join waits for them, and not for the
// library's going.
TEST_F(StudyLibraryTest, ItsOwnThreadsCountInTheTreeUntilTheirStopEndsThem) {
  auto library = open_or_fail(dir());
  runtime::JobGroup root = runtime::test_job_root();
  // From here the library adds one to the count of running jobs in the tree, although nothing has
  // been written that would need a checkpoint.
  library->count_background_in(*root.mark());
  EXPECT_EQ(root.running(), 1u);
  root.stop();
  // Stopping the tree does not end the library's part in it. The short wait has to run out,
  // because only stop_background() below lets the join finish.
  EXPECT_FALSE(root.join_for(std::chrono::milliseconds(50)));
  // The library object is still alive after this call, so the join that follows cannot be
  // depending on its destructor.
  library->stop_background();
  EXPECT_TRUE(root.join_for(std::chrono::seconds(5)));
}

TEST_F(StudyLibraryTest, AddNumbersOnFromTheLargestSequenceAndIndexesAfterCommit) {
  auto library = open_or_fail(dir());
  add(*library, {image("1", "S", "A", hash_of(1))});
  Catalogue catalogue(dir());
  // Moves the stored number behind the library's back. The next add must give 11, 12 and 13, which
  // shows that it numbers from the table: counting the one image in the index would give 2, 3 and
  // 4.
  catalogue.execute("UPDATE instances SET seq = 10");

  // The images alternate between T and S with T first, so an answer in order of arrival would be
  // T, S, and one entry per image would give three.
  const auto ids =
      add(*library, {image("2", "T", "B", hash_of(2)), image("3", "S", "A", hash_of(3)),
                     image("4", "T", "B", hash_of(4))});
  EXPECT_EQ(catalogue.column("SELECT seq FROM instances ORDER BY seq"),
            (std::vector<std::string>{"10", "11", "12", "13"}));
  EXPECT_EQ(sop_uids(*library), (std::vector<std::string>{"1", "2", "3", "4"}));
  // Both studies took new images; the answer follows the library's study order.
  EXPECT_EQ(ids, (std::vector<std::string>{"S", "T"}));
  EXPECT_EQ(get_library_used_bytes(*library), 16u);
  // An add without an example ID writes no study rows; the studies come from the images alone.
  EXPECT_TRUE(catalogue.column("SELECT study_uid FROM studies").empty());
  EXPECT_EQ(catalogue.value("PRAGMA integrity_check"), "ok");
}

TEST_F(StudyLibraryTest, AddWithAnExampleIdMarksItsStudiesAndKeepsDescriptions) {
  auto library = open_or_fail(dir());
  // S gets its row before it has any images, so the add below meets an existing row for S and none
  // for T.
  ASSERT_TRUE(set_study_description(*library, "S", "Mine"));
  add(*library, {image("1", "S", "A", hash_of(1)), image("2", "T", "B", hash_of(2))}, "ct");

  Catalogue catalogue(dir());
  // S keeps "Mine" and gains the example ID, while T's new row has an empty description: hence the
  // two bars side by side in "T||ct".
  EXPECT_EQ(catalogue.column("SELECT study_uid || '|' || description || '|' || example_id "
                             "FROM studies ORDER BY study_uid"),
            (std::vector<std::string>{"S|Mine|ct", "T||ct"}));
  EXPECT_EQ(find_example_study_ids(*library, "ct"), (std::vector<std::string>{"S", "T"}));
  EXPECT_TRUE(find_example_study_ids(*library, "mr").empty());
  const auto study = find_study(*library, "S");
  ASSERT_TRUE(study);
  EXPECT_EQ(study->exampleId, "ct");

  // The rows read back the same after a restart.
  library.reset();
  auto again = open_or_fail(dir());
  EXPECT_EQ(find_example_study_ids(*again, "ct"), (std::vector<std::string>{"S", "T"}));
}

TEST_F(StudyLibraryTest, FailedAddLeavesCatalogueAndIndexAsTheyWere) {
  auto library = open_or_fail(dir());
  add(*library, {image("1", "S", "A", hash_of(1))});
  Catalogue catalogue(dir());

  struct Case {
    const char* what;
    std::vector<ParsedFile> images;
    std::optional<std::string> example_id;
    const char* failure_begins;
  };
  // Most cases put an acceptable image "2" ahead of the one that fails, so a library that kept the
  // first part of a refused add would show "2" afterwards.
  std::vector<Case> cases;
  cases.push_back({"a stored SOP instance UID",
                   {image("2", "S", "A", hash_of(2)), image("1", "S", "A", hash_of(9))},
                   std::nullopt,
                   "Library database error: "});
  cases.push_back({"one UID given twice",
                   {image("2", "S", "A", hash_of(2)), image("2", "S", "A", hash_of(2))},
                   std::nullopt,
                   "Library database error: "});
  cases.push_back({"a hash that is not a content hash",
                   {image("2", "S", "A", hash_of(2)), image("3", "S", "A", "../x")},
                   std::nullopt,
                   "Invalid data: "});
  // The images themselves are fine here. The example ID makes the add write study rows, and the
  // trigger planted below refuses them, so image rows already inserted have to be rolled back.
  cases.push_back({"the study rows refused after the images went in",
                   {image("2", "T", "B", hash_of(2))},
                   "ct",
                   "Library database error: "});
  cases.push_back({"an image whose file is gone",
                   {image("2", "S", "A", hash_of(2)), image("3", "S", "A", hash_of(3))},
                   std::nullopt,
                   "Storage error: "});
  // Stays in force for all the cases, but is met only by the one with an example ID, as the others
  // write no study rows.
  catalogue.refuse("INSERT", "studies");

  for (Case& c : cases) {
    for (const ParsedFile& file : c.images) {
      // A hash that is not a content hash has no path in the store, so "../x" is skipped here and
      // reaches add_instances without a file.
      if (const auto path = stored_file_path(dir(), file.instance.hash)) {
        ASSERT_TRUE(store_file(dir(), file.instance.hash, testing::content_of(file.instance)));
      }
    }
    // Earlier cases leave their files behind, so the file is stored and then removed, which makes
    // it missing whatever ran before. Comparing with a string_view compares the text and not the
    // pointers.
    if (c.failure_begins == std::string_view("Storage error: ")) {
      std::filesystem::remove(*stored_file_path(dir(), c.images[1].instance.hash));
    }
    // The images are moved out here, so anything that needs them, such as the paths above, has to
    // come before this call.
    auto ids = add_instances(*library, std::move(c.images), c.example_id);
    ASSERT_FALSE(ids) << c.what;
    EXPECT_TRUE(ids.error().starts_with(c.failure_begins)) << c.what << ": " << ids.error();
    // From here each check looks for a trace of the failed add: first in the index and its
    // lookups, then in the rows on disk.
    EXPECT_EQ(sop_uids(*library), std::vector<std::string>{"1"}) << c.what;
    EXPECT_EQ(study_ids(*library), std::vector<std::string>{"S"}) << c.what;
    EXPECT_FALSE(find_instance(*library, "2")) << c.what;
    EXPECT_EQ(get_library_used_bytes(*library), 4u) << c.what;
    EXPECT_EQ(catalogue.column("SELECT sop_uid FROM instances"), std::vector<std::string>{"1"})
        << c.what;
    EXPECT_TRUE(catalogue.column("SELECT study_uid FROM studies").empty()) << c.what;
  }
  // The library still writes after its failures.
  catalogue.execute("DROP TRIGGER refuse_studies");
  // The same image and example ID as in the refused case now go in, so that failure left no row
  // behind that would clash.
  EXPECT_EQ(add(*library, {image("2", "T", "B", hash_of(2))}, "ct"), std::vector<std::string>{"T"});
}

TEST_F(StudyLibraryTest, ReadsTheStoredFileOrSaysWhyNot) {
  auto library = open_or_fail(dir());
  add(*library, {image("1", "S", "A", hash_of(1))});
  const auto bytes = read_instance_file(*library, "1");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()),
            testing::content_of(image("1", "S", "A", hash_of(1)).instance));
  // A file lies in a directory named by the first two characters of its hash, under its full hash.
  EXPECT_EQ(resolve_instance_path(*library, "1"),
            dir() / "dicom" / hash_of(1).substr(0, 2) / hash_of(1));

  EXPECT_EQ(read_instance_file(*library, "2").error(), "That image is not in the library.");
  // Removes the file and leaves the catalogue row. The image is still known, so the failure below
  // is a storage error and not the message for an unknown UID.
  std::filesystem::remove(*resolve_instance_path(*library, "1"));
  EXPECT_TRUE(read_instance_file(*library, "1").error().starts_with("Storage error: "));
}

TEST_F(StudyLibraryTest, FindSeriesTakesTheEarlierStudy) {
  auto library = open_or_fail(dir());
  add(*library, {image("1", "S", "A", hash_of(1)), image("2", "T", "A", hash_of(2)),
                 image("3", "T", "B", hash_of(3))});
  // Series "A" exists in both S and T. The answer is the one in S, the earlier study, with its
  // single image; the two are not merged.
  const auto series = find_series(*library, "A");
  ASSERT_TRUE(series);
  ASSERT_EQ(series->instances.size(), 1u);
  EXPECT_EQ(series->instances[0].sopUID, "1");
  EXPECT_TRUE(find_series(*library, "B"));
  // Series and study UIDs are matched with their case, so "a" and "s" find nothing.
  EXPECT_FALSE(find_series(*library, "a"));
  EXPECT_FALSE(find_study(*library, "s"));
}

TEST_F(StudyLibraryTest, DescriptionCreatesARowOrKeepsItsExampleId) {
  auto library = open_or_fail(dir());
  add(*library, {image("1", "S", "A", hash_of(1))}, "ct");
  ASSERT_TRUE(set_study_description(*library, "S", "Lung CT"));
  // A study can have a description before any image of it is there; its row then has no example
  // ID.
  ASSERT_TRUE(set_study_description(*library, "U", "No images yet"));
  Catalogue catalogue(dir());
  // Joining text with NULL gives NULL in SQL, which would blank the whole line for U, so coalesce
  // puts a word in its place.
  EXPECT_EQ(catalogue.column("SELECT study_uid || '|' || description || '|' || "
                             "coalesce(example_id, 'none') FROM studies ORDER BY study_uid"),
            (std::vector<std::string>{"S|Lung CT|ct", "U|No images yet|none"}));
  EXPECT_EQ(find_study(*library, "S")->description, "Lung CT");

  // S already has a row, so a new description reaches it as an UPDATE, which this refuses.
  catalogue.refuse("UPDATE", "studies");
  EXPECT_TRUE(set_study_description(*library, "S", "Other")
                  .error()
                  .starts_with("Library database error: "));
  // The index must still hold the old text: it may take the new one only once the row is written.
  EXPECT_EQ(library->read_index()->study_rows[0].description, "Lung CT");
}

TEST_F(StudyLibraryTest, DeleteStudyRemovesRowsItemsAndUnsharedFiles) {
  auto library = open_or_fail(dir());
  // S holds two images of one content, and one whose content T shares.
  add(*library,
      {image("1", "S", "A", hash_of(1)), image("2", "S", "A", hash_of(1)),
       image("3", "S", "A", hash_of(3)), image("4", "T", "B", hash_of(3))},
      "ct");
  // One item on the deleted study, one on another and one on none: only the first may go. The
  // document's text is also "S", but documents belong to no study and stay.
  ASSERT_TRUE(put_workspace_item(*library, "notes", "n1", "S", json::Value("on S")));
  ASSERT_TRUE(put_workspace_item(*library, "notes", "n2", "T", json::Value("on T")));
  ASSERT_TRUE(put_workspace_item(*library, "notes", "n3", std::nullopt, json::Value("loose")));
  ASSERT_TRUE(put_workspace_document(*library, "navigation", json::Value("S")));

  ASSERT_TRUE(delete_study(*library, "S"));
  // Both images with this content were in S, so nothing refers to the file any more. The content
  // of "3" is still used by "4" in T, which the next line reads.
  EXPECT_FALSE(std::filesystem::exists(dir() / "dicom" / hash_of(1).substr(0, 2) / hash_of(1)));
  EXPECT_TRUE(read_instance_file(*library, "4"));
  EXPECT_EQ(sop_uids(*library), std::vector<std::string>{"4"});
  EXPECT_EQ(study_ids(*library), std::vector<std::string>{"T"});
  EXPECT_EQ(get_library_used_bytes(*library), 4u);

  Catalogue catalogue(dir());
  EXPECT_EQ(catalogue.column("SELECT sop_uid FROM instances"), std::vector<std::string>{"4"});
  EXPECT_EQ(catalogue.column("SELECT study_uid FROM studies"), std::vector<std::string>{"T"});
  EXPECT_EQ(catalogue.column("SELECT id FROM workspace_items ORDER BY rowid"),
            (std::vector<std::string>{"n2", "n3"}));
  // Bodies are stored as JSON text, so the quotes are part of the stored value.
  EXPECT_EQ(catalogue.value("SELECT body FROM workspace_kv"), "\"S\"");
  EXPECT_EQ(catalogue.value("PRAGMA integrity_check"), "ok");

  // A UID that matches nothing succeeds and changes nothing.
  ASSERT_TRUE(delete_study(*library, "S"));
  EXPECT_EQ(sop_uids(*library), std::vector<std::string>{"4"});
}

TEST_F(StudyLibraryTest, FailedDeleteKeepsEveryImageAndFile) {
  auto library = open_or_fail(dir());
  add(*library, {image("1", "S", "A", hash_of(1))});
  // SQLite runs a trigger for each row affected, so without an item on S the refusal below would
  // never happen and the delete would succeed.
  ASSERT_TRUE(put_workspace_item(*library, "notes", "n1", "S", json::Value("on S")));
  Catalogue catalogue(dir());
  // The images go first; refusing the workspace rows must bring them back.
  catalogue.refuse("DELETE", "workspace_items");

  const auto failed = delete_study(*library, "S");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Library database error: ")) << failed.error();
  EXPECT_TRUE(find_instance(*library, "1"));
  // A rollback restores rows but not files, so the file may be removed only after the rows are
  // gone for good.
  EXPECT_TRUE(read_instance_file(*library, "1"));
  EXPECT_EQ(catalogue.column("SELECT sop_uid FROM instances"), std::vector<std::string>{"1"});
  EXPECT_EQ(catalogue.column("SELECT id FROM workspace_items"), std::vector<std::string>{"n1"});
  EXPECT_EQ(catalogue.value("PRAGMA integrity_check"), "ok");
}

// Real files through the intake, the store and the catalogue: what a restart reads back is
// what the intake made, and the stored bytes are the file's.
TEST_F(StudyLibraryTest, RealImagesReadBackAfterARestart) {
  const std::filesystem::path files = LUMIVANE_PYDICOM_DATA "/test_files";
  std::vector<ParsedFile> parsed;
  std::vector<std::vector<std::uint8_t>> contents;
  for (const char* name : {"CT_small.dcm", "MR_small.dcm", "MR_small_RLE.dcm", "JPEG2000.dcm"}) {
    std::ifstream in(files / name, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto file = core::dicom::parse_dicom_file(bytes, name);
    ASSERT_TRUE(file) << name << ": " << file.error();
    // The parser's hash names the file in the store, so it has to equal the hash of the very bytes
    // that are stored below.
    EXPECT_EQ(file->instance.hash, core::dicom::content_hash(bytes));
    parsed.push_back(*file);
    contents.push_back(std::move(bytes));
  }
  {
    auto library = open_or_fail(dir());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      ASSERT_TRUE(store_file(library->root(), parsed[i].instance.hash, contents[i]));
    }
    // Two of the files are one image in two transfer syntaxes: the second is refused
    // whole, as the import never sends it.
    auto refused = add_instances(*library, parsed, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Library database error: UNIQUE constraint failed: instances.sop_uid");
    EXPECT_TRUE(snapshot_studies(*library).empty());
    // Drops MR_small_RLE.dcm, at index 2, which repeats the UID of MR_small.dcm. Both lists lose
    // the same index, because the checks below pair them by position.
    parsed.erase(parsed.begin() + 2);
    contents.erase(contents.begin() + 2);
    // The three remaining images can go in because the refused call left none of its rows.
    auto ids = add_instances(*library, parsed, std::nullopt);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_FALSE(ids->empty());
  }
  auto library = open_or_fail(dir());
  const auto studies = snapshot_studies(*library);
  std::size_t images = 0;
  for (const auto& study : studies) {
    for (const auto& series : study.series) images += series.instances.size();
  }
  // Three images are expected: the list was shortened above, and the count runs over every series
  // of every study.
  EXPECT_EQ(images, parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const auto found = find_instance(*library, parsed[i].instance.sopUID);
    ASSERT_TRUE(found) << parsed[i].instance.fileName;
    EXPECT_EQ(found->instance, parsed[i].instance);
    EXPECT_EQ(found->tags, parsed[i].tags);
    const auto stored = read_instance_file(*library, parsed[i].instance.sopUID);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(std::vector<std::uint8_t>(stored->begin(), stored->end()), contents[i]);
  }
  EXPECT_EQ(Catalogue(dir()).value("PRAGMA integrity_check"), "ok");
}

// Images whose catalogue rows fill about 2,000 pages of the write-ahead log.
std::vector<ParsedFile> images_with_long_rows(unsigned first) {
  std::vector<ParsedFile> images;
  for (unsigned n = first; n < first + 200; ++n) {
    ParsedFile file = image("2." + std::to_string(n), "S", "A", hash_of(n));
    file.tags.push_back({"(0008,103E)", "SeriesDescription", "LO", std::string(40'000, 'x')});
    images.push_back(std::move(file));
  }
  return images;
}

TEST_F(StudyLibraryTest, ALongLogReachesTheCatalogueFileAndAClosedLibraryKeepsItsRows) {
  const std::filesystem::path file = dir() / "library.sqlite";
  {
    auto library = open_or_fail(dir());
    add(*library, images_with_long_rows(0));
    // Copied into the catalogue's own file after the commit, with nothing else asked of
    // the library.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // In write-ahead mode commits go to a separate log, and the main file grows when that log is
    // copied into it. Half the size of the batch is enough to show this; the deadline keeps a copy
    // that never comes from hanging the test.
    while (std::filesystem::file_size(file) < 4'000'000 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(std::filesystem::file_size(file), 4'000'000u);
    // Closed straight after another long commit, whatever is being copied meanwhile.
    add(*library, images_with_long_rows(200));
  }
  auto library = open_or_fail(dir());
  EXPECT_EQ(sop_uids(*library).size(), 400u);
  // "2.399" is the last image of the second batch, the one committed just before closing. Its long
  // tag was appended last, so back() finds it.
  const auto tags = get_instance_tags(*library, "2.399");
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->back().value, std::string(40'000, 'x'));
  EXPECT_EQ(Catalogue(dir()).value("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace lumivane::core::library
