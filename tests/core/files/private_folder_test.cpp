/*
 * Checks that folders made for private data end up with mode 0700 under different umasks, that
 * existing folders keep their mode, and that opening a library gives its folders the same
 * protection. The umask belongs to the whole process, so each change is confined to a scope and
 * undone before the modes are read.
 */
#include "core/files/private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/library/study_library.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::files {
namespace {

// The mask 07777 drops the file type bits and keeps the permission, set-id and sticky bits, so the
// result compares directly with 0700.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Sets the process's umask for one scope.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which is what the destructor puts back.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(PrivateFolderTest, NewFoldersAreOwnerOnlyWhateverTheUmask) {
  // With mask 0700 a plain mkdir asking for 0700 would yield mode 0000, so this case fails unless
  // the mode is also set apart from the umask.
  for (const mode_t mask : {0000, 0022, 0077, 0700}) {
    lumivane::testing::TempDir temp;
    const auto leaf = temp.path() / "a" / "b";
    {
      ScopedUmask scoped(mask);
      ASSERT_EQ(make_private_folders(leaf), 0) << std::oct << mask;
    }
    EXPECT_EQ(mode_of(leaf), 0700u) << std::oct << mask;
    EXPECT_EQ(mode_of(leaf.parent_path()), 0700u) << std::oct << mask;
  }
}

TEST(PrivateFolderTest, ExistingFoldersKeepTheirModeAndAFileInTheWayIsRefused) {
  lumivane::testing::TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  ASSERT_EQ(make_private_folders(temp.path()), 0);
  EXPECT_EQ(mode_of(temp.path()), 0755u);

  const auto file = temp.path() / "file";
  ::close(::creat(file.c_str(), 0600));
  // A regular file stands where a parent folder is needed, and the error number is returned as it
  // is.
  EXPECT_EQ(make_private_folders(file / "below"), ENOTDIR);
}

TEST(PrivateFolderTest, ALibraryOpenedUnderAnOpenUmaskKeepsItsFoldersPrivate) {
  lumivane::testing::TempDir temp;
  const auto data_dir = temp.path() / "data";
  {
    ScopedUmask scoped(0000);
    ASSERT_TRUE(core::library::open_library(data_dir));
  }
  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_EQ(mode_of(data_dir / "dicom"), 0700u);
}

}  // namespace
}  // namespace lumivane::core::files
