#include "app/commands/library_commands.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(LibraryCommands, CancelImportSetsOnlyTheRunningImportsFlag) {
  TestApp t;
  EXPECT_EQ(t.call("cancel_import").json, "null");  // nothing runs: nothing changes
  EXPECT_FALSE(t.state().import_cancel.running());
  auto flag = runtime::make_stop_flag();
  ASSERT_TRUE(t.state().import_cancel.try_fill(flag));
  EXPECT_FALSE(t.state().import_cancel.try_fill(runtime::make_stop_flag()));
  t.call("cancel_import");
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(t.state().import_cancel.running());  // the import empties its slot itself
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

TEST(LibraryCommands, RemovingAStudyTakesItsThumbnailsWithIt) {
  TestApp t;
  const auto studies = t.add_images({kPydicomFiles / "CT_small.dcm"});
  ASSERT_EQ(studies.size(), 1u);
  const auto study = library::find_study(*t.state().library, studies[0]);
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

}  // namespace
}  // namespace lumivane::app
