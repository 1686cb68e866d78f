// An update installation ends the program, so it waits for the archive jobs: asked while
// one runs, it is refused with a sentence naming the job, and the job completes whole.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "app/top/dispatcher.h"
#include "tests/app/workspace/archive_fixture.h"
#include "tests/support/child_process.h"

namespace lumivane::app {
namespace {

using namespace testing;

// This is the refusal once no job stands in the way. Getting it after a job shows that the wait
// has ended, because the installation is then turned down for want of an update.
constexpr std::string_view kNothingReady = "No update is ready.";

struct Overlap {
  CommandReply job;
  std::string install;  // what `updater_install` answered while the job ran
};

// Runs `command`; as soon as its file dialog opens, `updater_install` is dispatched on
// the main thread, ahead of the dialog's answer, so that it is asked while the job runs.
Overlap install_during(TestApp& t, const std::string& command, const std::string& arguments) {
  // The callbacks below hold this promise by reference. It takes one value, so `command` may open
  // only one dialog: a second would dispatch the installation again, and `set_value` would throw.
  std::promise<CommandReply> install;
  t.app().set_dialog_listener([&](const ShownDialog&) {
    t.app().run_on_main([&] {
      CommandCall call{"updater_install", json_of("{}"),
                       [&](CommandReply reply) { install.set_value(std::move(reply)); }};
      dispatch_or_reject(t.app(), call);
    });
  });
  CommandReply job = t.call(command, arguments);
  // The listener refers to locals of this function, so it is removed before they go out of scope.
  t.app().set_dialog_listener(nullptr);
  // `get` blocks until the installation has been answered. If no dialog opened, nothing would set
  // the promise and the test would hang here.
  return {std::move(job), rejection(install.get_future().get())};
}

TEST(ArchiveUpdateGuard, AnInstallationWaitsForEachJobAndTheJobCompletesWhole) {
  TestApp source;
  source.add_images(sample_images());
  ASSERT_EQ(put(source, "annotations", annotations_json(20, image_of(source, 0))), "null");
  const auto archive = source.dir() / "backup.zip";
  const auto shared = source.dir() / "shared.enc";

  // `install_during` calls the command directly, without the fixture's `backup`, so the dialog's
  // answer has to be scripted first.
  source.app().script_save_answer(archive);
  const Overlap backup = install_during(source, "workspace_backup", "{}");
  EXPECT_EQ(backup.install,
            "An export is being written. Let it finish, then choose Restart to update.");
  EXPECT_EQ(backup.job.json, R"({"images":3,"studies":3,"key":null})");
  // `testzip` reads each entry and compares its checksum, and the names must match the arguments
  // after the archive in order. An archive cut short by the installation would fail here.
  std::vector<std::string> check{"python3", "-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    assert [i.filename for i in z.infolist()] == sys.argv[2:], z.namelist()
)",
                                 archive.string(), "lumivane-workspace.json"};
  for (const auto& study : core::library::snapshot_studies(*source.state().library)) {
    for (const auto& series : study.series) {
      for (const auto& image : series.instances) check.push_back("dicom/" + image.hash + ".dcm");
    }
  }
  check.push_back("RESEARCH-USE.txt");
  EXPECT_TRUE(lumivane::testing::run_program(check));

  source.app().script_save_answer(shared);
  const Overlap share = install_during(source, "share_export", "{}");
  EXPECT_EQ(share.install,
            "An export is being written. Let it finish, then choose Restart to update.");
  // Unlike the backup, whose key is null, the share export answers with the key that the import
  // below needs.
  const auto key = json::from_json<dicom::ExportResult>(share.job.json);
  ASSERT_TRUE(key && key->key) << share.job.json;
  EXPECT_EQ(rejection(source.call("updater_install")), kNothingReady);

  std::string study_ids;
  // The ids are quoted and joined in study order, as in "A","B","C", to fill the `studyIds` array.
  for (std::size_t i = 0; i < 3; ++i) {
    study_ids += (i == 0 ? "\"" : ",\"") + image_of(source, i).studyUID + "\"";
  }
  // Both jobs below start from an empty library and bring in the same content, so one expected
  // answer serves the restore and the import.
  const std::string added =
      R"({"added":3,"duplicates":0,"studyIds":[)" + study_ids +
      R"(],"annotations":20,"keyImages":0,"notes":0,"annotationsOnly":false})";
  TestApp restored;
  restored.app().script_open_answer({archive});
  const Overlap restore = install_during(restored, "workspace_restore", "{}");
  EXPECT_EQ(restore.install,
            "A workspace restore is running. Let it finish, then choose Restart to update.");
  EXPECT_EQ(restore.job.json, added);
  EXPECT_EQ(rejection(restored.call("updater_install")), kNothingReady);

  TestApp opened;
  opened.app().script_open_answer({shared});
  // The export's key goes back as a JSON string, and the import then has to find the same three
  // images and 20 annotations as the restore.
  const Overlap import =
      install_during(opened, "share_import", R"({"key":)" + json::to_json(*key->key) + "}");
  EXPECT_EQ(import.install,
            "A share file is being opened. Let it finish, then choose Restart to update.");
  EXPECT_EQ(import.job.json, added);
  EXPECT_EQ(rejection(opened.call("updater_install")), kNothingReady);
}

}  // namespace
}  // namespace lumivane::app
