/*
 * Drives the export commands through a test app whose save dialogs are scripted, then inspects
 * what landed on disk. Study exports are checked from outside: Python's zipfile reads the archive
 * and compares entry names, order and bytes with files the tests write themselves. Where the
 * dialog falls in the order matters: a study is looked up after it, while base64 data is decoded
 * before it. Failure cases also check that neither a changed target nor a ".part" file beside it
 * is left behind.
 */
#include "app/commands/study_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/archive/research_notice.h"
#include "core/library/example_studies.h"
#include "protocol/text/base64.h"
#include "tests/app/app_fixture.h"
#include "tests/support/child_process.h"

namespace lumivane::app {
namespace {

using lumivane::testing::read_bytes;
using testing::kPydicomFiles;
using testing::rejection;
using testing::TestApp;

using lumivane::testing::read_text;

// Python's zipfile reads the archive: its entries are exactly the given names, in order,
// each stored and dated 1980-01-01; "name=file" also compares the entry with a file.
const char* kCheck = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    infos = z.infolist()
    expected = [a.split('=', 1) for a in sys.argv[2:]]
    assert [i.filename for i in infos] == [e[0] for e in expected], [i.filename for i in infos]
    for i, e in zip(infos, expected):
        assert i.compress_type == zipfile.ZIP_STORED and i.date_time == (1980, 1, 1, 0, 0, 0)
        if len(e) == 2:
            assert z.read(i) == open(e[1], 'rb').read(), e
    assert z.testzip() is None
)";

// The id is pasted into the JSON unescaped, so it must hold no quotes or backslashes; UIDs are
// digits and dots.
std::string save_call(const std::string& study) {
  return R"({"studyUid":")" + study + R"("})";
}

TEST(StudyExport, ACancelledDialogAnswersFalseAndWritesNothing) {
  TestApp t;
  // No save answer is scripted, which counts as cancelling. The id is unknown too, yet the answer
  // is false and not a rejection, because the dialog comes before the lookup.
  EXPECT_EQ(t.call("export_study", save_call("1.2.3")).json, "false");
  const auto dialogs = t.app().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].save);
  EXPECT_EQ(dialogs[0].title, "Save export");
  EXPECT_EQ(dialogs[0].suggested_name, "lumivane-original-dicom.zip");
}

TEST(StudyExport, AnUnknownStudyFailsAfterTheDialogAndLeavesTheTargetAsItWas) {
  TestApp t;
  const auto target = t.dir() / "study.zip";
  // Existing content shows that a failed export does not truncate or replace the file the user
  // picked.
  std::ofstream(target) << "old";
  t.app().script_save_answer(target);
  EXPECT_EQ(rejection(t.call("export_study", save_call("1.2.3"))),
            "That study is not in the library.");
  EXPECT_EQ(read_text(target), "old");
  EXPECT_FALSE(std::filesystem::exists(t.dir() / "study.zip.part"));
}

TEST(StudyExport, WritesTheStudysImagesAndTheNotice) {
  TestApp t;
  const auto study = t.add_images({kPydicomFiles / "CT_small.dcm"});
  const auto target = t.dir() / "study.zip";
  // The target exists already, so success here also means the old file is replaced.
  std::ofstream(target) << "old";
  t.app().script_save_answer(target);
  EXPECT_EQ(t.call("export_study", save_call(study.at(0))).json, "true");
  EXPECT_FALSE(std::filesystem::exists(t.dir() / "study.zip.part"));

  const auto notice = t.dir() / "notice.txt";
  // The checking script compares an entry with a file on disk, so the expected notice text is
  // written out first.
  std::ofstream(notice) << core::archive::research_use_text();
  EXPECT_TRUE(lumivane::testing::run_program({"unzip", "-tq", target.string()}));
  EXPECT_TRUE(lumivane::testing::run_program(
      {"python3", "-c", kCheck, target.string(),
       "dicom/00001.dcm=" + (kPydicomFiles / "CT_small.dcm").string(),
       "RESEARCH-USE.txt=" + notice.string()}));
}

// The library keys its images by SOP instance UID and puts each in one series, so a
// study whose series share an image is made here by hand.
TEST(StudyExport, AnImageOfTwoSeriesIsListedOnceUnderItsFirstNumber) {
  // The UIDs are taken by value because each is moved into its image.
  auto series = [](std::vector<std::string> uids) {
    dicom::SeriesSummary s;
    for (std::string& uid : uids) {
      dicom::Instance image;
      image.sopUID = std::move(uid);
      s.instances.push_back(std::move(image));
    }
    return s;
  };
  dicom::StudySummary study;
  study.series = {series({"1.1", "1.2"}), series({"1.2", "1.3"}), series({"1.1"})};
  // The first series gives 1.1 and 1.2; the second repeats 1.2 and adds 1.3; the third adds
  // nothing.
  EXPECT_EQ(list_export_images(study), (std::vector<std::string>{"1.1", "1.2", "1.3"}));
}

// A resource folder with or without the licence file of the first example study. Tests must use
// that same example, and declare this before the app so that the folder outlives it.
class ExampleResources {
 public:
  explicit ExampleResources(bool with_licence) {
    // The samples folder is made in both cases, so only the licence file itself is missing.
    std::filesystem::create_directories(dir_.path() / "samples");
    if (with_licence) std::ofstream(licence()) << "Licence text\n";
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path licence() const {
    return dir_.path() / "samples" / std::string(core::library::example_studies()[0].licence_file);
  }

 private:
  lumivane::testing::TempDir dir_;
};

TEST(StudyExport, AnExampleCarriesItsLicenceAndAttribution) {
  ExampleResources resources(true);
  TestApp t(resources.path());
  const core::library::ExampleStudy& example = core::library::example_studies()[0];
  // The example's id is what makes this ordinary CT file count as an example study.
  const auto study = t.add_images({kPydicomFiles / "CT_small.dcm"}, std::string(example.id));
  const auto target = t.dir() / "example.zip";
  t.app().script_save_answer(target);
  ASSERT_EQ(t.call("export_study", save_call(study.at(0))).json, "true");

  const auto attribution = t.dir() / "attribution.txt";
  // The comparison is byte for byte, so line order, the final newline and the fallback for an
  // example without a note all matter.
  std::ofstream(attribution) << example.citation << '\n'
                             << example.doi_link << '\n'
                             << example.collection_link << '\n'
                             << example.licence << '\n'
                             << example.note.value_or("Source images unchanged.") << '\n';
  // Entries given without "=" are checked for name, place, storage and date only, not for content.
  EXPECT_TRUE(lumivane::testing::run_program(
      {"python3", "-c", kCheck, target.string(), "dicom/00001.dcm",
       "LICENSE.txt=" + resources.licence().string(), "ATTRIBUTION.txt=" + attribution.string(),
       "RESEARCH-USE.txt"}));
}

TEST(StudyExport, AnExampleWithoutItsLicenceFileIsNotExported) {
  ExampleResources resources(false);
  TestApp t(resources.path());
  const auto study = t.add_images({kPydicomFiles / "CT_small.dcm"},
                                  std::string(core::library::example_studies()[0].id));
  const auto target = t.dir() / "example.zip";
  t.app().script_save_answer(target);
  EXPECT_EQ(rejection(t.call("export_study", save_call(study.at(0)))),
            "Could not load required sample attribution.");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(t.dir() / "example.zip.part"));
}

// The data goes into the JSON as it stands, so a caller can pass JSON escapes; base64 text needs
// none.
std::string save_export_call(std::string_view name, std::string_view data, bool base64) {
  return std::string(R"({"name":")") + std::string(name) + R"(","data":")" + std::string(data) +
         R"(","base64":)" + (base64 ? "true" : "false") + "}";
}

TEST(SaveExport, MarksPngImagesAndWritesOtherFilesAsTheyAre) {
  TestApp t;
  // A PNG of a header chunk and the end chunk (their CRCs are not looked at).
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // Room for the header chunk's 13 data bytes and 4 CRC bytes, all zero: 16 + 17 = 33 bytes so
  // far.
  png.resize(png.size() + 13 + 4);
  // The length of 12 is explicit because the literal starts with a zero byte, where a plain string
  // would end. The image is then 45 bytes.
  for (char b : std::string_view("\0\0\0\0IEND\0\0\0\0", 12)) {
    png.push_back(static_cast<std::uint8_t>(b));
  }

  const auto image = t.dir() / "view.png";
  t.app().script_save_answer(image);
  EXPECT_EQ(
      t.call("save_export", save_export_call("View.PNG", text::encode_base64(png), true)).json,
      "true");
  EXPECT_EQ(read_bytes(image), core::archive::insert_png_text_chunk(
                                   png, "Disclaimer", core::archive::kResearchUseNotice));
  // The expected bytes above come from the same insertion function, so this fixed growth catches
  // it adding nothing: 45 + 156 = 201 bytes.
  EXPECT_EQ(read_bytes(image).size(), png.size() + 156);

  const auto notes = t.dir() / "notes.txt";
  t.app().script_save_answer(notes);
  EXPECT_EQ(t.call("save_export", save_export_call("notes.txt", "caf\\u00e9", false)).json, "true");
  EXPECT_EQ(read_text(notes), "caf\xC3\xA9");

  // Both scripted answers are used up, so this dialog counts as cancelled.
  EXPECT_EQ(t.call("save_export", save_export_call("a.txt", "x", false)).json, "false");
}

TEST(SaveExport, BadBase64FailsBeforeAnyDialog) {
  TestApp t;
  // The spaces and the exclamation mark are outside the base64 alphabet, so decoding fails before
  // the user is asked for a place.
  EXPECT_EQ(rejection(t.call("save_export", save_export_call("a.png", "not base64!", true))),
            "The export could not be prepared.");
  EXPECT_TRUE(t.app().dialogs().empty());
}

}  // namespace
}  // namespace lumivane::app
