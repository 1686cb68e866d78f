#include "core/library/file_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "library_fixture.h"
#include "tests/support/files.h"

namespace lumivane::core::library {
namespace {

using testing::bytes_of;
using testing::hash_of;

std::string content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using lumivane::testing::write_file;

TEST(StoredFilePath, OnlyAContentHashBecomesAPath) {
  const std::string hash = hash_of(0xab12);
  EXPECT_EQ(stored_file_path("/data", hash), std::filesystem::path("/data/dicom/00/" + hash));
  for (const std::string& bad :
       {std::string(), std::string("ab"), std::string(63, 'a'), std::string(65, 'a'),
        std::string(64, 'A'), "../" + std::string(61, 'a'), std::string(63, 'a') + "/"}) {
    EXPECT_FALSE(stored_file_path("/data", bad)) << bad;
  }
}

class StoreFileTest : public ::testing::Test {
 protected:
  std::filesystem::path stored() const { return *stored_file_path(root(), hash_); }
  std::filesystem::path root() const { return temp_.path(); }
  lumivane::testing::TempDir temp_;
  const std::string hash_ = hash_of(7);
  const std::vector<std::uint8_t> bytes_ = bytes_of("the whole file");
};

TEST_F(StoreFileTest, WritesThroughAPartFileThatDoesNotStay) {
  write_file(stored().string() + ".part", "left by a crash, and longer than the file");
  ASSERT_TRUE(store_file(root(), hash_, bytes_));
  EXPECT_EQ(content(stored()), "the whole file");
  EXPECT_FALSE(std::filesystem::exists(stored().string() + ".part"));
}

TEST_F(StoreFileTest, KeepsAFileOfTheRightLengthAndReplacesAnythingElse) {
  // A regular file of the record's length is this content and is not written again.
  write_file(stored(), "same length!!!");
  ASSERT_TRUE(store_file(root(), hash_, bytes_));
  EXPECT_EQ(content(stored()), "same length!!!");

  // A crash left a file cut short; it is written again, not trusted.
  write_file(stored(), "the who");
  ASSERT_TRUE(store_file(root(), hash_, bytes_));
  EXPECT_EQ(content(stored()), "the whole file");

  // A link in the file's place is replaced, not followed.
  std::filesystem::remove(stored());
  write_file(root() / "elsewhere", "not ours");
  std::filesystem::create_symlink(root() / "elsewhere", stored());
  ASSERT_TRUE(store_file(root(), hash_, bytes_));
  EXPECT_FALSE(std::filesystem::is_symlink(stored()));
  EXPECT_EQ(content(stored()), "the whole file");
  EXPECT_EQ(content(root() / "elsewhere"), "not ours");
}

TEST_F(StoreFileTest, FailuresAreStorageErrors) {
  EXPECT_EQ(store_file(root(), "../../x", bytes_).error(),
            "Storage error: the file name is not a content hash.");
  // A folder where the file's folder should be.
  write_file(root() / "dicom" / hash_.substr(0, 2), "a file");
  EXPECT_TRUE(store_file(root(), hash_, bytes_).error().starts_with("Storage error: "));
  EXPECT_TRUE(read_stored_file(root() / "missing").error().starts_with("Storage error: "));
  EXPECT_TRUE(read_stored_file(root()).error().starts_with("Storage error: "));
}

TEST_F(StoreFileTest, StagedFilesKeepWholeFilesReplaceTheRestOrLeaveNoTrace) {
  const std::string kept = hash_of(1), short_file = hash_of(2), fresh = hash_of(3);
  const auto at = [&](const std::string& hash) { return *stored_file_path(root(), hash); };
  const auto part = [&](const std::string& hash) { return at(hash).string() + ".part"; };
  write_file(at(kept), "same length!!!");
  write_file(at(short_file), "the who");
  const std::vector<FileToStore> files{
      {kept, bytes_}, {short_file, bytes_}, {fresh, bytes_}, {fresh, bytes_}};

  // Staged and let go: nothing changes, no part stays. What no file held is written in
  // its place at once; what replaces a file waits in a part until it is published.
  {
    StagedFiles staged(root());
    ASSERT_TRUE(staged.stage(files));
    EXPECT_EQ(content(at(fresh)), "the whole file");
    EXPECT_FALSE(std::filesystem::exists(part(fresh)));
    EXPECT_EQ(content(at(short_file)), "the who");
    EXPECT_TRUE(std::filesystem::exists(part(short_file)));
    EXPECT_FALSE(std::filesystem::exists(part(kept)));
  }
  EXPECT_EQ(content(at(short_file)), "the who");
  EXPECT_FALSE(std::filesystem::exists(at(fresh)));
  EXPECT_FALSE(std::filesystem::exists(part(fresh)));

  StagedFiles staged(root());
  ASSERT_TRUE(staged.stage(files));
  ASSERT_TRUE(staged.stage(files));  // staged already: not written twice
  ASSERT_TRUE(staged.publish());
  EXPECT_EQ(content(at(kept)), "same length!!!");
  EXPECT_EQ(content(at(short_file)), "the whole file");
  EXPECT_EQ(content(at(fresh)), "the whole file");
  for (const std::string& hash : {kept, short_file, fresh}) {
    EXPECT_FALSE(std::filesystem::exists(part(hash)));
  }

  // A file that a row names already is never written in its place, even when missing,
  // and one staged and then found not to be wanted is removed.
  const std::string recorded = hash_of(6), unwanted = hash_of(8);
  ASSERT_TRUE(staged.stage(std::vector<FileToStore>{{recorded, bytes_, true}}));
  EXPECT_FALSE(std::filesystem::exists(at(recorded)));
  EXPECT_TRUE(std::filesystem::exists(part(recorded)));
  ASSERT_EQ(staged.stage_one({unwanted, bytes_}), 0);
  EXPECT_TRUE(std::filesystem::exists(at(unwanted)));
  staged.unstage(unwanted);
  EXPECT_FALSE(std::filesystem::exists(at(unwanted)));
  ASSERT_TRUE(staged.publish());
  EXPECT_EQ(content(at(recorded)), "the whole file");
  EXPECT_FALSE(std::filesystem::exists(part(recorded)));

  const std::string valid = hash_of(9);
  const std::vector<FileToStore> bad{{valid, bytes_}, {"../../x", bytes_}};
  EXPECT_EQ(staged.stage(bad).error(), "Storage error: the file name is not a content hash.");
  // A file where a hash's folder should be fails the call and leaves nothing behind.
  const std::string other = hash_of(5), blocked = "ff" + hash_of(4).substr(2);
  write_file(root() / "dicom" / "ff", "a file");
  const std::vector<FileToStore> some{{other, bytes_}, {blocked, bytes_}};
  EXPECT_EQ(staged.stage(some).error(), "Storage error: Not a directory");
  EXPECT_FALSE(std::filesystem::exists(part(other)));
  ASSERT_TRUE(staged.publish());
  EXPECT_FALSE(std::filesystem::exists(at(other)));
}

}  // namespace
}  // namespace lumivane::core::library
