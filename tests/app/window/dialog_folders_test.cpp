#include "app/window/dialog_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lumivane::app::window {
namespace {

namespace fs = std::filesystem;

class DialogFoldersTest : public ::testing::Test {
 protected:
  DialogFoldersTest() {
    fs::create_directories(home() / "scans" / "ct");
    fs::create_directories(home() / "exports");
  }
  fs::path home() const { return dir_.path() / "home"; }

  lumivane::testing::TempDir dir_;
};

TEST_F(DialogFoldersTest, OpensWhereTheLastDialogOfItsKindWasLeftElseAtHome) {
  DialogFolders folders(home());
  const fs::path scans = home() / "scans", ct = scans / "ct";
  for (const DialogKind kind : {DialogKind::import_images, DialogKind::export_files,
                                DialogKind::workspace_files, DialogKind::model_files}) {
    EXPECT_EQ(folders.start(kind), home()) << static_cast<int>(kind);
  }

  // The folder the chooser showed, else the folder of the first chosen path.
  folders.remember(DialogKind::import_images, scans, {ct});
  EXPECT_EQ(folders.start(DialogKind::import_images), scans);
  folders.remember(DialogKind::import_images, {}, {ct / "1.dcm", home() / "2.dcm"});
  EXPECT_EQ(folders.start(DialogKind::import_images), ct);
  // A cancelled dialog changes nothing; another kind keeps its own folder.
  folders.remember(DialogKind::import_images, home() / "exports", {});
  EXPECT_EQ(folders.start(DialogKind::import_images), ct);
  folders.remember(DialogKind::export_files, {}, {home() / "exports" / "study.zip"});
  EXPECT_EQ(folders.start(DialogKind::export_files), home() / "exports");
  EXPECT_EQ(folders.start(DialogKind::import_images), ct);
  EXPECT_EQ(folders.start(DialogKind::workspace_files), home());

  // A folder gone since, or a file in its place, gives the home folder again.
  fs::remove_all(ct);
  EXPECT_EQ(folders.start(DialogKind::import_images), home());
  fs::remove_all(home() / "exports");
  { std::ofstream(home() / "exports") << "now a file"; }
  EXPECT_EQ(folders.start(DialogKind::export_files), home());
}

TEST_F(DialogFoldersTest, WithoutAHomeFolderTheChooserPicksItsOwn) {
  EXPECT_EQ(DialogFolders(dir_.path() / "no-such-home").start(DialogKind::import_images),
            fs::path());
  EXPECT_EQ(DialogFolders(fs::path()).start(DialogKind::export_files), fs::path());
  DialogFolders folders(fs::path{});
  folders.remember(DialogKind::import_images, home() / "scans", {home() / "scans" / "ct"});
  EXPECT_EQ(folders.start(DialogKind::import_images), home() / "scans");
}

}  // namespace
}  // namespace lumivane::app::window
