/*
 * Installs a signed program over an old one in a temporary folder and checks that either the
 * verified bytes arrive whole or the old file stays. The fixture signs releases with a fresh
 * minisign key, so the tests go through real signature checking. A separate test sorts program
 * paths by whether they lie under /usr.
 */
#include "core/update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/core/update/minisign_tool.h"

namespace lumivane::core::update {
namespace {

using lumivane::testing::bytes_of_text;
using lumivane::testing::MinisignKey;
using lumivane::testing::read_text;
using lumivane::testing::TempDir;
using lumivane::testing::write_file;

class InstallExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signer_.ok()) << "minisign could not make a key";
    write_file(exe_, "old program");
    // A mode set by hand, so that the later check can tell a kept mode from one a newly created
    // file happens to get.
    ASSERT_EQ(::chmod(exe_.c_str(), 0750), 0);
    auto key = read_public_key(signer_.pubkey());
    ASSERT_TRUE(key);
    key_ = *key;
  }

  // The version goes into the signed trusted comment as well as the release, so changing one
  // afterwards makes them disagree.
  Release release_for(const std::vector<std::uint8_t>& bytes, const std::string& version) {
    return Release{version, "https://files.example/p", signer_.sign(bytes, "version:" + version)};
  }

  MinisignKey signer_;
  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::filesystem::path exe_ = dir_.path() / "lumivane";
  PublicKey key_;
};

TEST_F(InstallExecutable, PutsExactlyTheVerifiedBytesInPlaceKeepingTheMode) {
  const auto bytes = bytes_of_text("new program");
  // A stale part file from an interrupted attempt, as a link to a file it must not touch.
  write_file(dir_.path() / "victim", "keep me");
  std::filesystem::create_symlink(dir_.path() / "victim", dir_.path() / "lumivane.part");

  auto installed = install_executable(exe_, key_, release_for(bytes, "0.3.0"), bytes);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(exe_), "new program");
  EXPECT_EQ(read_text(dir_.path() / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "lumivane.part"));
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(InstallExecutable, VerifiesAgainAndLeavesTheOldProgramOnFailure) {
  const auto bytes = bytes_of_text("new program");
  auto tampered = bytes;
  // Turns 'n' (0x6e) into 'N' (0x4e): the length stays the same, so the refusal cannot come from a
  // size check.
  tampered[0] ^= 0x20;
  const Release release = release_for(bytes, "0.3.0");
  EXPECT_FALSE(install_executable(exe_, key_, release, tampered));
  // Signed for 0.3.0, installed as another version.
  Release other = release;
  other.version = "0.4.0";
  EXPECT_FALSE(install_executable(exe_, key_, other, bytes));
  // A folder that cannot be written.
  const auto missing = dir_.path() / "gone" / "lumivane";
  EXPECT_FALSE(install_executable(missing, key_, release, bytes));

  EXPECT_EQ(read_text(exe_), "old program");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "lumivane.part"));
}

TEST(InstalledByPackageManager, OnlyProgramsUnderUsr) {
  EXPECT_TRUE(installed_by_package_manager("/usr/bin/lumivane"));
  EXPECT_TRUE(installed_by_package_manager("/usr/lib/lumivane/lumivane"));
  EXPECT_FALSE(installed_by_package_manager("/home/me/Lumivane/lumivane"));
  EXPECT_FALSE(installed_by_package_manager("/opt/lumivane/lumivane"));
  // Shares the characters "/usr" but not the folder, so comparing a bare prefix without the slash
  // would fail here.
  EXPECT_FALSE(installed_by_package_manager("/usrlocal/lumivane"));
}

}  // namespace
}  // namespace lumivane::core::update
