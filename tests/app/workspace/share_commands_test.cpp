/*
 * Exports studies to an encrypted file and opens it in a second library with the key from the
 * export's answer. The file goes through the scripted dialogs, while the key is passed as a
 * command argument. Each test then checks the answer, the folder and what the libraries hold, for
 * wrong keys and cancelled dialogs too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/app/workspace/archive_fixture.h"

namespace lumivane::app {
namespace {

using namespace testing;

// Answers with the command's JSON, or with the rejection's text. Without a `file` no dialog answer
// is scripted, which stands for a cancelled dialog.
std::string share_import(TestApp& t, const std::optional<std::filesystem::path>& file,
                         const std::string& key) {
  if (file) t.app().script_open_answer({*file});
  const CommandReply reply = t.call("share_import", R"({"key":)" + json::to_json(key) + "}");
  return reply.ok ? reply.json : rejection(reply);
}

TEST(ShareCommands, AShareFileOpensWithItsKeyIntoAnotherLibrary) {
  TestApp source;
  source.add_images(sample_images());
  const dicom::Instance ct = image_of(source, 0);
  // The marks get the ids a0 to a19, and the last one is looked up after the import.
  ASSERT_EQ(put(source, "annotations", annotations_json(20, ct)), "null");
  const auto file = source.dir() / "shared.enc";
  source.app().script_save_answer(file);
  const CommandReply exported =
      source.call("share_export", R"({"studies":[")" + ct.studyUID + R"("]})");
  ASSERT_TRUE(exported.ok) << exported.json;
  auto answer = json::from_json<dicom::ExportResult>(exported.json);
  ASSERT_TRUE(answer && answer->key);
  EXPECT_EQ(answer->images, 1u);
  EXPECT_EQ(answer->studies, 1u);
  EXPECT_EQ(answer->key->size(), 43u);
  EXPECT_EQ(source.app().dialogs().at(0).suggested_name, "lumivane-workspace.lumivane.enc");
  // Only the finished file sits beside the library's own folder, so no temporary file remains.
  EXPECT_EQ(folder_names(source.dir()), (std::vector<std::string>{"data", "shared.enc"}));
  // The key leaves only in the answer: no event carries it.
  for (const auto& event : source.app().events()) {
    EXPECT_EQ(event.payload.find(*answer->key), std::string::npos) << event.name;
  }

  TestApp target;
  // A bad key is refused only once a file is chosen, and changes nothing.
  EXPECT_EQ(share_import(target, file, "short"),
            "This workspace key is incomplete. Ask its creator for the full key.");
  // The key is right here, so the null comes from the cancelled dialog alone.
  EXPECT_EQ(share_import(target, std::nullopt, *answer->key), "null");
  EXPECT_EQ(target.call("list_studies").json, "[]");
  // Spaces and a line break around the key, as a paste may add, do not spoil it.
  EXPECT_EQ(share_import(target, file, "  " + *answer->key + "\n"),
            R"({"added":1,"duplicates":0,"studyIds":[")" + ct.studyUID +
                R"("],"annotations":20,"keyImages":0,"notes":0,"annotationsOnly":false})");
  // This is the dialog of the first attempt, the one with the short key.
  const auto open = target.app().dialogs().at(0);
  EXPECT_EQ(open.title, "Open an encrypted workspace");
  EXPECT_EQ(open.filter_extensions, (std::vector<std::string>{"enc"}));
  // Finding the label of the last mark shows that the list arrived to its end.
  EXPECT_EQ(target.call("workspace_load").json.find("L a19") != std::string::npos, true);

  // Another export of the same choice has another key, which does not open the first.
  source.app().script_save_answer(source.dir() / "again.enc");
  auto again = json::from_json<dicom::ExportResult>(
      source.call("share_export", R"({"studies":[")" + ct.studyUID + R"("]})").json);
  ASSERT_TRUE(again && again->key);
  EXPECT_NE(*again->key, *answer->key);
  EXPECT_EQ(share_import(target, file, *again->key),
            "This workspace could not be decrypted. Use the original complete file and key.");
}

TEST(ShareCommands, ACancelledOrFailedExportWritesNothing) {
  TestApp t;
  t.add_images(sample_images());
  // No save answer is scripted, so the dialog counts as cancelled.
  EXPECT_EQ(t.call("share_export", "{}").json, "null");
  t.app().script_save_answer(t.dir() / "x.enc");
  // Here a target is scripted, so the missing file below is due to the refused study.
  EXPECT_EQ(rejection(t.call("share_export", R"({"studies":["nope"]})")),
            "That study is not in the library.");
  EXPECT_EQ(folder_names(t.dir()), (std::vector<std::string>{"data"}));
}

}  // namespace
}  // namespace lumivane::app
