#include "core/local/model_import.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/core/local/local_fixture.h"

namespace lumivane::core::local {
namespace {

namespace fs = std::filesystem;
using testing::file_entry;
using lumivane::testing::read_text;
using lumivane::testing::write_file;

using Progress = std::pair<std::uint64_t, std::uint64_t>;

// A catalogue of four files: a model and its projector (one part), a runtime listed only
// under "any", and a file the other part lists under "any" while it has a list for this
// platform too, which makes that file no candidate.
class ModelImport : public ::testing::Test {
 protected:
  ModelImport() {
    Part models = testing::part("models", InstallKind::none,
                                {file_entry("Model.gguf", kModel), file_entry("mmproj.gguf", kProj)});
    models.files["any"] = {file_entry("elsewhere.bin", kElsewhere)};
    Part runtime = testing::part("runtime", InstallKind::unpack, {file_entry("rt.zip", kRuntime)}, "any");
    catalog_.parts = {models, runtime};
    fs::create_directories(user_);
  }

  std::expected<std::vector<std::string>, std::string> import(std::vector<fs::path> chosen) {
    return import_model_files(dir_.store(), catalog_, chosen, [this](std::uint64_t done, std::uint64_t total) {
      progress_.emplace_back(done, total);
    });
  }
  fs::path stored(const std::string& name) const {
    for (const Part& p : catalog_.parts) {
      for (const auto& [platform, files] : p.files) {
        for (const FileEntry& f : files) {
          if (f.name == name) return *downloaded_file_path(dir_.store(), f);
        }
      }
    }
    return {};
  }

  static constexpr std::string_view kModel = "model weights";
  static constexpr std::string_view kProj = "projector";
  static constexpr std::string_view kElsewhere = "other list";
  static constexpr std::string_view kRuntime = "runtime zip";

  testing::StoreDir dir_;
  Catalog catalog_;
  fs::path user_ = dir_.root() / "user";
  std::vector<Progress> progress_;
};

TEST_F(ModelImport, MatchingFilesMoveUnderTheirCatalogueNamesAndOthersAreDropped) {
  write_file(user_ / "a" / "b" / "renamed.bin", kModel);     // two folders down, another name
  write_file(user_ / "wrong-hash.gguf", "projectoR");          // the projector's size
  write_file(user_ / "wrong-size.gguf", "model weights!");     // no catalogue size
  write_file(user_ / "rt.zip", kRuntime);                      // listed under "any" only
  write_file(user_ / "elsewhere.bin", kElsewhere);             // "any" beside this platform's list
  const auto names = import({user_});
  ASSERT_TRUE(names) << names.error();
  std::vector<std::string> sorted = *names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"Model.gguf", "rt.zip"}));
  EXPECT_EQ(read_text(stored("Model.gguf")), kModel);
  EXPECT_EQ(read_text(stored("rt.zip")), kRuntime);
  EXPECT_FALSE(fs::exists(stored("mmproj.gguf")));
  // The user's files stay, and the staging folder is left empty.
  EXPECT_TRUE(fs::exists(user_ / "a" / "b" / "renamed.bin"));
  EXPECT_TRUE(fs::is_empty(import_staging_dir(dir_.store())));
  // The three files of a catalogue size, one event per chunk, counting up to their total.
  const std::uint64_t total = kModel.size() + kProj.size() + kRuntime.size();
  ASSERT_EQ(progress_.size(), 3u);
  EXPECT_EQ(progress_.back(), Progress(total, total));
}

TEST_F(ModelImport, AFileAlreadyInPlaceIsNamedAndAFileChosenTwiceIsNamedTwice) {
  dir_.put(catalog_.parts[0].files.at("linux-x86_64")[1], kProj);
  write_file(user_ / "p.gguf", kProj);
  write_file(user_ / "m.gguf", kModel);
  const auto names = import({user_ / "m.gguf", user_ / "p.gguf", user_});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->size(), 4u);
  EXPECT_EQ(std::count(names->begin(), names->end(), "Model.gguf"), 2);
  EXPECT_EQ(std::count(names->begin(), names->end(), "mmproj.gguf"), 2);
  // Each chosen path counts from 0 to its own total.
  EXPECT_EQ(progress_[0], Progress(kModel.size(), kModel.size()));
  EXPECT_EQ(progress_[1], Progress(kProj.size(), kProj.size()));
  EXPECT_EQ(progress_.back(), Progress(kModel.size() + kProj.size(), kModel.size() + kProj.size()));
}

TEST_F(ModelImport, ThreeFoldersDownAreSearchedButNotFourNorLinks) {
  write_file(user_ / "a" / "b" / "c" / "found.gguf", kModel);
  write_file(user_ / "a" / "b" / "c" / "d" / "too-deep.gguf", kProj);
  write_file(dir_.root() / "outside" / "rt.zip", kRuntime);
  fs::create_directory_symlink(dir_.root() / "outside", user_ / "link");
  fs::create_symlink(dir_.root() / "outside" / "rt.zip", user_ / "rt-link.zip");
  const auto names = import({user_});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"Model.gguf"}));
}

TEST_F(ModelImport, NothingOfAMatchingSizeAnswersNoNamesAfterMakingTheStagingFolder) {
  write_file(user_ / "notes.txt", "x");
  const auto names = import({user_});
  ASSERT_TRUE(names) << names.error();
  EXPECT_TRUE(names->empty());
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(fs::is_directory(import_staging_dir(dir_.store())));
}

TEST_F(ModelImport, AnUnreadablePathFailsAfterTheEarlierPathsAreInPlace) {
  write_file(user_ / "m.gguf", kModel);
  const auto names = import({user_ / "m.gguf", dir_.root() / "missing"});
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().starts_with("Storage error: ")) << names.error();
  EXPECT_EQ(read_text(stored("Model.gguf")), kModel);

}

}  // namespace
}  // namespace lumivane::core::local
