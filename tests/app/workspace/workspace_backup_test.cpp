/*
 * Backs a library up to a zip, has `unzip` and Python read it, and restores it into a second
 * library that must then answer like the first. The fixture's `backup` and `restore` script the
 * dialog and return either the answer's JSON or the rejection's text, so each step compares one
 * string. Other tests limit the backup to chosen studies, or make it fail and check that the file
 * already at the target keeps its content. `python3` and `unzip` must be on the path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/archive/research_notice.h"
#include "core/library/file_store.h"
#include "tests/app/workspace/archive_fixture.h"
#include "tests/support/child_process.h"

namespace lumivane::app {
namespace {

using namespace testing;

// Python's zipfile reads the archive: the entry names are the given ones in order, every
// entry is stored and dated 1980-01-01 00:00:00 without permissions, the data is sound,
// and the manifest is compact JSON with its keys in order, naming each image entry.
const char* kCheck = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    infos = z.infolist()
    assert [i.filename for i in infos] == sys.argv[3:], [i.filename for i in infos]
    for i in infos:
        assert i.compress_type == zipfile.ZIP_STORED, i.filename
        assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time
        assert i.external_attr == 0 and i.extra == b'' and i.comment == b'', i.filename
    assert z.testzip() is None
    text = z.read('lumivane-workspace.json').decode()
    m = json.loads(text)
    assert list(m) == ['application', 'format', 'version', 'workspace', 'files'], list(m)
    assert (m['application'], m['format'], m['version']) == ('Lumivane', 'workspace', 1)
    assert json.dumps(m, separators=(',', ':'), ensure_ascii=False) == text
    names = ['dicom/' + f['hash'] + '.dcm' for f in m['files']]
    assert [f['name'] for f in m['files']] == names
    assert len(m['workspace']['annotations']) == int(sys.argv[2]), len(m['workspace']['annotations'])
    notice = z.read('RESEARCH-USE.txt')
    assert len(notice) == 286 and notice.startswith(b'Lumivane is for research use only.'), notice
)";

// Blanks each file name in the `list_studies` JSON, so "fileName":"CT_small.dcm" becomes
// "fileName":"". Two libraries can then be compared although their images came from differently
// named files.
std::string without_file_names(const std::string& studies) {
  return std::regex_replace(studies, std::regex(R"("fileName":"[^"]*")"), R"("fileName":"")");
}

// Lists the entry names in the order the archive must have them: the manifest, the images by
// study, series and instance, then the notice. The sample images give five names.
std::vector<std::string> expected_entries(TestApp& t) {
  std::vector<std::string> names{"lumivane-workspace.json"};
  for (const auto& study : core::library::snapshot_studies(*t.state().library)) {
    for (const auto& series : study.series) {
      for (const auto& image : series.instances) names.push_back("dicom/" + image.hash + ".dcm");
    }
  }
  names.push_back("RESEARCH-USE.txt");
  return names;
}

TEST(WorkspaceBackup, RestoresIntoAnEmptyLibraryWithEverythingItHeld) {
  TestApp source;
  source.add_images(sample_images());
  const dicom::Instance ct = image_of(source, 0), mr = image_of(source, 1);
  ASSERT_EQ(put(source, "annotations", annotations_json(3000, ct)), "null");
  // The key image lies on the MR and the note on the CT, so the items span two studies.
  const std::string key_image = R"([{"id":"k1","name":"Key","view":{"target":)" + target_json(mr) +
                                R"(},"createdAt":"2024-01-01"}])";
  ASSERT_EQ(put(source, "keyImages", key_image), "null");
  const std::string note = R"([{"id":"n1","target":)" + target_json(ct) +
                           R"(,"text":"Looks fine","updatedAt":"2024-01-02"}])";
  ASSERT_EQ(put(source, "notes", note), "null");
  const std::string navigation =
      R"({"screen":"viewer","slots":[{"target":)" + target_json(ct) +
      R"(},null],"active":0,"split":false,"sidebar":true,"inspector":false})";
  ASSERT_EQ(put(source, "navigation", navigation), "null");
  // The description is set in the library itself and is in no image file. The comparison of
  // `list_studies` below fails if the archive loses it.
  ASSERT_TRUE(core::library::set_study_description(*source.state().library, ct.studyUID, "Chest"));

  const auto archive = source.dir() / "backup.zip";
  EXPECT_EQ(backup(source, archive), R"({"images":3,"studies":3,"key":null})");
  // The folder holds the finished archive and the library's data, and no temporary file.
  EXPECT_EQ(folder_names(source.dir()), (std::vector<std::string>{"backup.zip", "data"}));
  const auto dialogs = source.app().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].save);
  EXPECT_EQ(dialogs[0].title, "Save a workspace backup");
  EXPECT_EQ(dialogs[0].suggested_name, "lumivane-workspace.lumivane.zip");

  EXPECT_TRUE(lumivane::testing::run_program({"unzip", "-tq", archive.string()}));
  // The script takes the archive, then the expected number of annotations, then the entry names.
  std::vector<std::string> check{"python3", "-c", kCheck, archive.string(), "3000"};
  for (const std::string& name : expected_entries(source)) check.push_back(name);
  EXPECT_TRUE(lumivane::testing::run_program(check));

  TestApp target;
  // The study ids are expected in the source's study order, and the counts match what was put
  // above.
  EXPECT_EQ(restore(target, archive),
            R"({"added":3,"duplicates":0,"studyIds":[")" + ct.studyUID + R"(",")" + mr.studyUID +
                R"(",")" + image_of(source, 2).studyUID +
                R"("],"annotations":3000,"keyImages":1,"notes":1,"annotationsOnly":false})");
  // A restored image is named by its entry in the archive, not by the file it came from.
  EXPECT_EQ(without_file_names(target.call("list_studies").json),
            without_file_names(source.call("list_studies").json));
  EXPECT_EQ(target.call("workspace_load").json, source.call("workspace_load").json);
  // The stored files must equal the originals byte for byte, so neither the backup nor the restore
  // may rewrite an image.
  for (const auto& file : sample_images()) {
    const auto bytes = read_bytes(file);
    // The file is parsed only to learn its instance UID, by which the library finds its stored
    // copy.
    auto parsed = core::dicom::parse_dicom_file(bytes, "x");
    ASSERT_TRUE(parsed);
    const auto stored =
        core::library::read_instance_file(*target.state().library, parsed->instance.sopUID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::vector<std::uint8_t>(stored->begin(), stored->end()), bytes);
  }
  const auto open = target.app().dialogs().at(0);
  EXPECT_EQ(open.title, "Open a workspace or annotation backup");
  EXPECT_EQ(open.filter_name, "Lumivane workspace");
  EXPECT_EQ(open.filter_extensions, (std::vector<std::string>{"zip", "json"}));

  // Again: every image is there already, and the items merge by id.
  EXPECT_EQ(restore(target, archive),
            R"({"added":0,"duplicates":3,"studyIds":[],"annotations":3000,"keyImages":1,)"
            R"("notes":1,"annotationsOnly":false})");
  // Had the second restore appended the items instead of merging them, the workspace would now
  // hold 6000 annotations and differ from the source.
  EXPECT_EQ(target.call("workspace_load").json, source.call("workspace_load").json);
}

TEST(WorkspaceBackup, AChosenStudyTakesOnlyItsOwnItems) {
  TestApp t;
  t.add_images(sample_images());
  const dicom::Instance ct = image_of(t, 0), mr = image_of(t, 1);
  ASSERT_EQ(put(t, "annotations",
                "[" + annotation_json("on-ct", ct) + "," + annotation_json("on-mr", mr) + "]"),
            "null");
  const auto archive = t.dir() / "ct.zip";
  // The same study is given twice and counts once: one image, one study.
  EXPECT_EQ(
      backup(t, archive, R"({"studies":[")" + ct.studyUID + R"(",")" + ct.studyUID + R"("]})"),
      R"({"images":1,"studies":1,"key":null})");
  // The count of 1 shows that the mark on the MR stayed out, and the names show that its image did
  // too.
  EXPECT_TRUE(lumivane::testing::run_program({"python3", "-c", kCheck, archive.string(), "1",
                                              "lumivane-workspace.json",
                                              "dicom/" + ct.hash + ".dcm", "RESEARCH-USE.txt"}));

  const auto empty = t.dir() / "none.zip";
  // An empty list means no study at all, unlike the missing list of the other backups, which takes
  // the whole library. The archive is still valid and holds the manifest and the notice.
  EXPECT_EQ(backup(t, empty, R"({"studies":[]})"), R"({"images":0,"studies":0,"key":null})");
  EXPECT_TRUE(lumivane::testing::run_program({"python3", "-c", kCheck, empty.string(), "0",
                                              "lumivane-workspace.json", "RESEARCH-USE.txt"}));
}

TEST(WorkspaceBackup, RefusalsLeaveTheTargetAsItWasAndNoPartialFile) {
  TestApp t;
  t.add_images(sample_images());
  const dicom::Instance ct = image_of(t, 0);
  const auto target = t.dir() / "backup.zip";
  // The old content is compared at the end, after four refused backups to this same path.
  std::ofstream(target) << "old";

  EXPECT_EQ(backup(t, target, R"({"studies":["1.2.3"]})"), "That study is not in the library.");

  // An image in the store that is not what the library recorded.
  const auto stored = *core::library::stored_file_path(t.state().library->root(), ct.hash);
  // The owner's write permission is added because the stream below could not open a read-only file
  // for writing.
  std::filesystem::permissions(stored, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  std::vector<std::uint8_t> bytes = read_bytes(stored);
  const std::vector<std::uint8_t> original = bytes;
  // One bit of the last byte changes and the length stays the same, so a check of the size alone
  // would miss it.
  bytes.back() ^= 1;
  std::ofstream(stored, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(backup(t, target),
            "A stored image does not match the library record. Nothing was saved.");
  // The original bytes go back, so that the refusals below come from the workspace and not from
  // this image.
  std::ofstream(stored, std::ios::binary)
      .write(reinterpret_cast<const char*>(original.data()),
             static_cast<std::streamsize>(original.size()));

  // What the restore would refuse is refused before anything is written.
  ASSERT_EQ(put(t, "annotations", "[" + annotation_json("far", ct, 5) + "]"), "null");
  EXPECT_EQ(backup(t, target),
            "The workspace refers to a missing image or an invalid frame. Nothing was imported.");
  // This list replaces the mark on frame 5, so only the number of marks can be at fault now. The
  // first test shows that 3000 pass, while 5001 do not.
  ASSERT_EQ(put(t, "annotations", annotations_json(5001, ct)), "null");
  EXPECT_EQ(backup(t, target), "This is not a valid Lumivane workspace archive.");

  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(folder_names(t.dir()), (std::vector<std::string>{"backup.zip", "data"}));
  // A cancelled dialog answers null and is not a rejection.
  EXPECT_EQ(backup(t, std::nullopt), "null");
}

}  // namespace
}  // namespace lumivane::app
