#include "app/commands/library_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/scheme/request_pools.h"
#include "tests/app/app_fixture.h"

namespace lumivane::app {
namespace {

using testing::json_of;
using testing::kPydicomFiles;
using testing::rejection;
using testing::TestApp;

TEST(LibraryCommands, ListStudiesAndTagsOfOneImage) {
  TestApp t;
  EXPECT_EQ(t.call("list_studies").json, "[]");
  const auto studies =
      t.add_images({kPydicomFiles / "CT_small.dcm", kPydicomFiles / "MR_small.dcm"});
  ASSERT_EQ(studies.size(), 2u);

  const json::Value listed = json_of(t.call("list_studies").json);
  ASSERT_EQ(listed.as_array().size(), 2u);
  const json::Value& series = *listed.as_array()[0].as_object().find("series");
  const json::Value& image = *series.as_array()[0].as_object().find("instances");
  const std::string sop = image.as_array()[0].as_object().find("sopUID")->as_string();

  const json::Value tags = json_of(t.call("instance_tags", R"({"sopUid":")" + sop + R"("})").json);
  ASSERT_FALSE(tags.as_array().empty());
  EXPECT_NE(tags.as_array()[0].as_object().find("vr"), nullptr);
  EXPECT_EQ(rejection(t.call("instance_tags", R"({"sopUid":"1.2.3"})")),
            "That image is not in the library.");
}

TEST(LibraryCommands, TasksCalledBeforeSetupAreRejectedNamingTheState) {
  HeadlessApp app;  // no state registered
  const std::pair<std::string, std::string> calls[] = {
      {"import_paths", R"({"paths":[]})"},
      {"open_sample", R"({"id":"ct"})"},
      {"remove_study", R"({"id":"1.2.3"})"},
      {"export_study", R"({"studyUid":"1.2.3"})"},
  };
  for (const auto& [name, arguments] : calls) {
    EXPECT_EQ(
        rejection(app.call(name, json_of(arguments))),
        "invalid args `state` for command `" + name + "`: the application state is not ready yet");
  }
  EXPECT_TRUE(app.dialogs().empty());  // the export asked the user nothing
}

TEST(LibraryCommands, CancelImportSetsOnlyTheRunningImportsFlag) {
  TestApp t;
  EXPECT_EQ(t.call("cancel_import").json, "null");  // nothing runs: nothing changes
  EXPECT_FALSE(t.state().import_cancel.busy());
  const auto claimed = t.state().import_cancel.claim();
  ASSERT_TRUE(claimed);
  const core::runtime::StopFlag flag = *claimed;
  EXPECT_FALSE(t.state().import_cancel.claim());
  t.call("cancel_import");
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(t.state().import_cancel.busy());  // the import empties its slot itself
}

std::string paths_call(const std::filesystem::path& path) {
  return R"({"paths":[")" + path.string() + R"("]})";
}

// A folder of a few of pydicom's test files.
std::filesystem::path pydicom_folder(const std::filesystem::path& dir) {
  const auto folder = dir / "pydicom";
  std::filesystem::create_directories(folder);
  for (const char* name : {"CT_small.dcm", "MR_small.dcm", "JPEG2000.dcm", "rtplan.dcm"}) {
    std::filesystem::copy_file(kPydicomFiles / name, folder / name);
  }
  return folder;
}

TEST(LibraryCommands, OneImportRunsAtATime) {
  TestApp t;
  const auto folder = pydicom_folder(t.dir());
  ASSERT_TRUE(t.state().import_cancel.claim().has_value());  // one runs
  EXPECT_EQ(rejection(t.call("import_paths", paths_call(folder))), "An import is already running.");
  EXPECT_EQ(rejection(t.call("open_sample", R"({"id":"ct"})")), "An import is already running.");
  t.state().import_cancel.release(t.state().import_cancel.stop_flag());

  const json::Value summary = json_of(t.call("import_paths", paths_call(folder)).json);
  EXPECT_EQ(summary.as_object().find("added")->as_u64(), 3u);
  EXPECT_EQ(summary.as_object().find("issues")->as_array().size(), 1u);  // the RT plan
  EXPECT_FALSE(t.state().import_cancel.busy());
  const auto events = t.app().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "import-progress");
  EXPECT_EQ(events.back().payload, R"({"phase":"Reading DICOM images","current":4,"total":4})");

  // The slot is free again after a failure too.
  EXPECT_EQ(rejection(t.call("open_sample", R"({"id":"CT"})")), "Unknown example study.");
  EXPECT_EQ(json_of(t.call("import_paths", paths_call(folder)).json)
                .as_object()
                .find("duplicates")
                ->as_u64(),
            3u);
}

// The page lists the studies right after the import's answer: their thumbnails are being
// made by then.
TEST(LibraryCommands, AnImportMakesTheThumbnailsOfItsSeriesAhead) {
  TestApp t;
  const json::Value summary =
      json_of(t.call("import_paths", paths_call(pydicom_folder(t.dir()))).json);
  ASSERT_EQ(summary.as_object().find("added")->as_u64(), 3u);
  t.state().command_tasks.join();  // the thumbnails made ahead are made
  std::size_t series_count = 0;
  const json::Value listed = json_of(t.call("list_studies").json);
  for (const json::Value& study : listed.as_array()) {
    for (const json::Value& series : study.as_object().find("series")->as_array()) {
      const std::string id = series.as_object().find("id")->as_string();
      EXPECT_TRUE(t.state().thumbnails.find(id).png) << id;
      ++series_count;
    }
  }
  EXPECT_EQ(series_count, 3u);
}

TEST(LibraryCommands, CancelImportStopsTheRunningImport) {
  TestApp t;
  const auto folder = pydicom_folder(t.dir());
  // The first progress report of the import cancels it, from the import's own thread.
  t.app().set_event_listener([&](const events::Event&) { cancel_import(t.state()); });
  EXPECT_EQ(rejection(t.call("import_paths", paths_call(folder))), "Cancelled.");
  t.app().set_event_listener(nullptr);
  EXPECT_FALSE(t.state().import_cancel.busy());
  EXPECT_EQ(t.call("list_studies").json, "[]");
  EXPECT_EQ(
      json_of(t.call("import_paths", paths_call(folder)).json).as_object().find("added")->as_u64(),
      3u);  // a cancel never reaches a later import
}

TEST(LibraryCommands, PickPathsAnswersTheChosenPathsOrNone) {
  TestApp t;
  t.app().script_open_answer({"/a/one.dcm", "/b/two.zip"});
  EXPECT_EQ(t.call("pick_paths", R"({"folder":false})").json, R"(["/a/one.dcm","/b/two.zip"])");
  EXPECT_EQ(t.call("pick_paths", R"({"folder":true})").json, "[]");  // cancelled
  const auto dialogs = t.app().dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].title, "Import DICOM files or ZIP archives");
  EXPECT_FALSE(dialogs[0].folders);
  EXPECT_EQ(dialogs[1].title, "Import a DICOM folder");
  EXPECT_TRUE(dialogs[1].folders);
  EXPECT_TRUE(dialogs[0].multiple && dialogs[1].multiple);
}

// A folder typed into the files dialog with its slash comes back with the chooser's
// completion, the start of its files' names; that answer is the folder, and no other.
TEST(LibraryCommands, AFolderTypedIntoTheFilesDialogIsTheFolder) {
  TestApp t;
  const std::filesystem::path ct = t.dir() / "ct120", mixed = t.dir() / "mixed";
  std::filesystem::create_directories(ct);
  std::filesystem::create_directories(mixed);
  for (const char* name : {"p0_slice000.dcm", "p0_slice001.dcm", ".hidden"})
    std::ofstream(ct / name);
  for (const char* name : {"a1.dcm", "b1.dcm"}) std::ofstream(mixed / name);
  // Each answer with what the page is given for it.
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {ct / "p0_slice0", ct.string()},                                // the completion
      {ct / "p0_slice", ct.string()},                                 // typed further
      {ct / "p0_slice000.dcm", (ct / "p0_slice000.dcm").string()},    // a file there
      {ct / "q", (ct / "q").string()},                                // a name none has
      {mixed / "a", (mixed / "a").string()},                          // not every name's
      {t.dir() / "gone" / "p0", (t.dir() / "gone" / "p0").string()},  // no such folder
  };
  for (const auto& [answer, shown] : cases) {
    t.app().script_open_answer({answer});
    EXPECT_EQ(
        json_of(t.call("pick_paths", R"({"folder":false})").json).as_array().at(0).as_string(),
        shown)
        << answer;
  }
  // The folder dialog's answers are as the user chose them.
  t.app().script_open_answer({ct / "p0_slice0"});
  EXPECT_EQ(json_of(t.call("pick_paths", R"({"folder":true})").json).as_array().at(0).as_string(),
            (ct / "p0_slice0").string());
}

// A chosen file whose name is not UTF-8 reaches the page as cleaned text, and the import
// of that text opens the file the dialog gave; only the shown name is cleaned.
TEST(LibraryCommands, AChosenPathThatIsNotUtf8Imports) {
  TestApp t;
  const std::filesystem::path file = t.dir() / "caf\xe9.dcm";  // Latin-1
  std::filesystem::copy_file(kPydicomFiles / "CT_small.dcm", file);
  t.app().script_open_answer({file});
  const std::string shown = (t.dir() / "caf\uFFFD.dcm").string();
  EXPECT_EQ(t.call("pick_paths", R"({"folder":false})").json, "[\"" + shown + "\"]");
  const json::Value summary = json_of(t.call("import_paths", paths_call(shown)).json);
  EXPECT_EQ(summary.as_object().find("added")->as_u64(), 1u);
  EXPECT_TRUE(summary.as_object().find("issues")->as_array().empty());
  EXPECT_NE(t.call("list_studies").json.find("caf\uFFFD.dcm"), std::string::npos);
}

TEST(LibraryCommands, RemovingAStudyTakesItsThumbnailsWithIt) {
  TestApp t;
  const auto studies = t.add_images({kPydicomFiles / "CT_small.dcm"});
  ASSERT_EQ(studies.size(), 1u);
  const auto study = core::library::find_study(*t.state().library, studies[0]);
  ASSERT_TRUE(study);
  const std::string series = study->series[0].id;
  auto png = std::make_shared<const std::vector<std::uint8_t>>(3, 7);
  t.state().thumbnails.store(series, png, t.state().thumbnails.find(series).removals);
  ASSERT_TRUE(t.state().thumbnails.find(series).png);
  // A request that looked the series up before the removal and stores after it.
  const std::uint64_t seen_before = t.state().thumbnails.find("other").removals;

  EXPECT_EQ(t.call("remove_study", R"({"id":")" + studies[0] + R"("})").json, "null");
  EXPECT_EQ(t.call("list_studies").json, "[]");
  EXPECT_FALSE(t.state().thumbnails.find(series).png);
  t.state().thumbnails.store(series, png, seen_before);
  EXPECT_FALSE(t.state().thumbnails.find(series).png);  // a stale thumbnail does not come back

  EXPECT_EQ(t.call("remove_study", R"({"id":"1.2.3"})").json, "null");  // not there: still fine
}

TEST(LibraryCommands, RemovingAStudyTakesItsCachedFramesWithIt) {
  TestApp t;
  // The MR study goes; the CT study stays.
  const std::string removed_study = t.add_images({kPydicomFiles / "MR_small.dcm"}).at(0);
  const std::string kept_study = t.add_images({kPydicomFiles / "CT_small.dcm"}).at(0);
  auto first_image = [&](const std::string& id) {
    const auto study = core::library::find_study(*t.state().library, id);
    return study ? study->series.at(0).instances.at(0).sopUID : std::string();
  };
  const std::string removed = first_image(removed_study), kept = first_image(kept_study);
  for (const std::string& uid : {removed, kept}) {
    ASSERT_EQ(t.app().request({"/frame", "uid=" + uid + "&frame=1"}).status, 200) << uid;
  }
  core::pixels::FrameCache& cache = *t.state().frame_cache;
  const auto frame = cache.lookup(removed, 1);
  ASSERT_TRUE(frame);
  // A request that read the image before the removal and stores its frame after it.
  const std::uint64_t seen_before = cache.removals();

  EXPECT_EQ(t.call("remove_study", R"({"id":")" + removed_study + R"("})").json, "null");
  EXPECT_FALSE(cache.lookup(removed, 1));
  EXPECT_TRUE(cache.lookup(kept, 1));  // the other study's frames stay
  cache.insert(removed, 1, frame, seen_before);
  EXPECT_FALSE(cache.lookup(removed, 1));  // a stale frame does not come back

  // After the delete the image is gone, and asking for it caches nothing.
  const SchemeResponse after = t.app().request({"/frame", "uid=" + removed + "&frame=1"});
  EXPECT_EQ(after.status, 422);
  EXPECT_EQ(std::string(after.body.begin(), after.body.end()), "That image is not in the library.");
  EXPECT_FALSE(cache.lookup(removed, 1));
}

// A multi-frame single bit secondary capture is imported like any image: its study is
// listed with its tags, while each of its frames, its thumbnail and its volume are
// refused with the decoder's sentence or the series' reason, never shown as made.
TEST(LibraryCommands, ASingleBitImageIsImportedAndItsFramesRefused) {
  TestApp t;
  const auto folder = t.dir() / "single";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::path(LUMIVANE_DICOM_FIXTURES) / "single_bit.dcm",
                             folder / "single_bit.dcm");
  const json::Value summary = json_of(t.call("import_paths", paths_call(folder)).json);
  EXPECT_EQ(summary.as_object().find("added")->as_u64(), 1u);
  EXPECT_TRUE(summary.as_object().find("issues")->as_array().empty());
  t.state().command_tasks.join();  // the thumbnail made ahead is refused too

  const json::Value listed = json_of(t.call("list_studies").json);
  ASSERT_EQ(listed.as_array().size(), 1u);
  const json::Object& study = listed.as_array()[0].as_object();
  EXPECT_EQ(study.find("patientName")->as_string(), "Single Bit");
  EXPECT_EQ(study.find("description")->as_string(), "Scanned form");
  const json::Object& series = study.find("series")->as_array().at(0).as_object();
  const std::string series_id = series.find("id")->as_string();
  EXPECT_EQ(series.find("frameCount")->as_u64(), 3u);
  const std::string sop =
      series.find("instances")->as_array().at(0).as_object().find("sopUID")->as_string();

  const json::Value tags = json_of(t.call("instance_tags", R"({"sopUid":")" + sop + R"("})").json);
  std::map<std::string, std::string> values;
  for (const json::Value& row : tags.as_array())
    values[row.as_object().find("tag")->as_string()] = row.as_object().find("value")->as_string();
  EXPECT_EQ(values["(0008,0016)"], "1.2.840.10008.5.1.4.1.1.7.1");
  EXPECT_EQ(values["(0028,0100)"], "1");
  EXPECT_EQ(values["(0028,0008)"], "3");

  const std::string unkept = "This image could not be decoded: 1-bit samples are not supported.";
  const std::pair<std::string, std::string> refused[] = {{"/frame", "uid=" + sop + "&frame=1"},
                                                         {"/frame", "uid=" + sop + "&frame=3"},
                                                         {"/thumb", "series=" + series_id},
                                                         {"/thumb", "series=" + series_id}};
  for (const auto& [path, query] : refused) {
    const SchemeResponse answer = t.app().request({path, query});
    EXPECT_EQ(answer.status, 422) << path << "?" << query;
    EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), unkept) << path << "?" << query;
  }
  EXPECT_FALSE(t.state().thumbnails.find(series_id).png);
  EXPECT_FALSE(t.state().frame_cache->lookup(sop, 1));
  const SchemeResponse volume = t.app().request({"/volume", "series=" + series_id});
  EXPECT_EQ(volume.status, 422);
  EXPECT_NE(std::string(volume.body.begin(), volume.body.end()), "");
}

}  // namespace
}  // namespace lumivane::app
