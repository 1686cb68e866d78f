/*
 * Runs the local_model_import command against a headless program whose file picker is scripted,
 * and checks its reply, the dialog it opened and the events it sent. Each picker answer has to be
 * scripted before the command is called. The first test carries on into the pack's row, the status
 * and a later download, so its steps depend on their order.
 */
#include "app/local_models/model_import_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/local_models/local_models_fixture.h"

namespace lumivane::app {
namespace {

namespace fs = std::filesystem;
using testing::body_of;
using testing::LocalModelCommands;
using lumivane::testing::write_file;

using ModelImportCommand = LocalModelCommands;

TEST_F(ModelImportCommand, AFolderWithMatchingWrongSizeAndWrongHashFiles) {
  const fs::path chosen = app_->dir() / "copied";
  const std::string& model = bodies_["Alpha.gguf"];
  // Two folders down and under another name, yet the reply lists it as Alpha.gguf: the search goes
  // into subfolders and matches by content.
  write_file(chosen / "deep" / "er" / "alpha-renamed.bin", model);
  write_file(chosen / "wrong-size.gguf", model + "!");
  std::string other = model;
  // Flipping one bit keeps the size, so only the hash can tell this file from the model.
  other[0] ^= 1;
  write_file(chosen / "wrong-hash.gguf", other);
  app_->app().script_open_answer({chosen});

  const CommandReply reply = app_->call("local_model_import", R"({"folder":true})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"(["Alpha.gguf"])");
  const ShownDialog dialog = app_->app().dialogs().back();
  EXPECT_EQ(dialog.title, "Import a folder of model files");
  EXPECT_TRUE(dialog.folders);
  EXPECT_TRUE(dialog.multiple);
  EXPECT_TRUE(dialog.filter_extensions.empty());

  // Both files of the right size were copied and hashed; the total covers them both.
  const std::vector<std::string> progress = events(events::kLocalModelsImport.name);
  ASSERT_FALSE(progress.empty());
  // The file that is one byte too long adds nothing here, so size alone ruled it out.
  const std::string total = std::to_string(2 * model.size());
  EXPECT_EQ(progress.back(), R"({"done":)" + total + R"(,"total":)" + total + "}");
  EXPECT_EQ(events("ai-setup-changed").size(), 1u);

  // The pack is partial with the imported bytes, and the status knows the folder's size.
  const json::Value alpha = row("alpha");
  // Partial, because alpha-proj.gguf is still to come; its size is what remains.
  EXPECT_EQ(alpha.as_object().find("state")->as_string(), "partial");
  EXPECT_EQ(alpha.as_object().find("partialBytes")->as_u64(), model.size());
  EXPECT_EQ(alpha.as_object().find("remainingBytes")->as_u64(), bodies_["alpha-proj.gguf"].size());
  // One model's size, not two: the copy whose hash failed takes up no counted space.
  EXPECT_EQ(status().as_object().find("usedBytes")->as_u64(), model.size());

  // The download that follows fetches only what is missing.
  ASSERT_TRUE(call("local_model_download", "alpha").ok);
  EXPECT_NE(final_event("alpha").find(R"("phase":"done")"), std::string::npos);
}

TEST_F(ModelImportCommand, ACancelledPickerAnswersNothingAndTellsNoOne) {
  // No answer was scripted, which stands for a cancelled picker.
  const CommandReply reply = app_->call("local_model_import", R"({"folder":false})");
  EXPECT_EQ(reply.json, "[]");
  EXPECT_EQ(app_->app().dialogs().back().title, "Import model files");
  EXPECT_FALSE(app_->app().dialogs().back().folders);
  EXPECT_TRUE(events(events::kLocalModelsImport.name).empty());
  EXPECT_TRUE(events("ai-setup-changed").empty());
}

TEST_F(ModelImportCommand, AnUnreadableChoiceIsRefused) {
  // Nothing creates this path, so the import fails on reading it.
  app_->app().script_open_answer({app_->dir() / "gone"});
  const std::string refused =
      testing::rejection(app_->call("local_model_import", R"({"folder":true})"));
  EXPECT_TRUE(refused.starts_with("Storage error: ")) << refused;
  EXPECT_TRUE(events("ai-setup-changed").empty());
}

}  // namespace
}  // namespace lumivane::app
