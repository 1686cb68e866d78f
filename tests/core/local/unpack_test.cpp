/*
 * Checks that extracting an archive stays within its target folder, and that installing a part
 * from an archive leaves the earlier install alone when it fails. The Unpack tests build small
 * archives in a temporary folder and extract them straight into a target beside a folder that must
 * stay untouched. The InstallUnpack tests go through install_part with a store and a catalogue,
 * where the download is checked against its hash and a refused archive must not disturb the part's
 * folder or its marker.
 */
#include "core/local/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "core/local/install.h"
#include "tests/core/local/local_fixture.h"

namespace lumivane::core::local {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::make_archive;
using Type = ArchiveEntry::Type;

class Unpack : public ::testing::Test {
 protected:
  // dir_ is declared last but is still constructed before this body runs, so both paths are valid
  // here. The two folders are siblings, which lets "../outside" from the target reach a real
  // place.
  Unpack() {
    fs::create_directories(target());
    fs::create_directories(outside());
  }
  fs::path target() const { return dir_.path() / "target"; }
  fs::path outside() const { return dir_.path() / "outside"; }

  // Writes the archive under `name` beside the target and extracts it.
  std::expected<void, core::Failure> unpack(const std::string& name, bool zip,
                                            const std::vector<ArchiveEntry>& entries) {
    const fs::path archive = dir_.path() / name;
    lumivane::testing::write_file(archive, make_archive(zip, entries));
    return unpack_archive(archive, target());
  }

  lumivane::testing::TempDir dir_;
};

TEST_F(Unpack, RefusesEveryWayOut) {
  // Paths have to be judged by where they end up. "a/../../outside/evil" goes down one and up two.
  // The link "out" reads as "sub", but sub/up leads to the target itself, so the last step leaves
  // it. "a/link" points to target/outside, which is inside, but the same link text placed at "top"
  // points to the sibling folder.
  const struct Case {
    const char* what;
    bool zip;
    std::vector<ArchiveEntry> entries;
  } cases[] = {
      {"a parent step", false, {{"../outside/evil", Type::file, "x"}}},
      {"a parent step in a zip", true, {{"../outside/evil", Type::file, "x"}}},
      {"a backslash parent step in a zip", true, {{"..\\outside\\evil", Type::file, "x"}}},
      {"climbing after going down", false, {{"a/../../outside/evil", Type::file, "x"}}},
      {"an absolute name", false, {{(dir_.path() / "outside/evil").string(), Type::file, "x"}}},
      {"a drive", true, {{"C:/evil", Type::file, "x"}}},
      {"a link out", false, {{"link", Type::symlink, "../outside"}}},
      {"an absolute link", false, {{"link", Type::symlink, "/etc"}}},
      {"a link out in a zip", true, {{"link", Type::symlink, "../../outside"}}},
      {"a hard link out", false, {{"hard", Type::hardlink, "../outside/secret"}}},
      // Each link stays inside on its own; followed one through the other they lead out.
      {"a link that climbs through another link",
       false,
       {{"sub", Type::folder, ""},
        {"sub/up", Type::symlink, ".."},
        {"out", Type::symlink, "sub/up/.."}}},
      {"a hard link that moves a link up",
       false,
       {{"a/link", Type::symlink, "../outside"}, {"top", Type::hardlink, "a/link"}}},
      // A link that stays inside, and a file written through it.
      {"a file through a link",
       false,
       {{"real", Type::folder, ""}, {"via", Type::symlink, "real"}, {"via/evil", Type::file, "x"}}},
  };
  // Gives the hard link case a real file to reach, so it is not refused merely because its source
  // is absent.
  lumivane::testing::write_file(outside() / "secret", "s");
  for (const Case& c : cases) {
    // Starts each case with an empty target, so links and folders left by one case cannot change
    // how the next one resolves.
    fs::remove_all(target());
    fs::create_directories(target());
    const std::string name = c.zip ? "bad.zip" : "bad.tar.gz";
    const auto r = unpack(name, c.zip, c.entries);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(),
              (core::Failure{core::FailureKind::invalid_data,
                             "Could not extract " + name + ": an entry escapes the folder"}))
        << c.what;
    EXPECT_FALSE(fs::exists(outside() / "evil")) << c.what;
    // Writing through a link is refused even when the link stays inside the target, so nothing may
    // arrive in the folder it points to.
    EXPECT_FALSE(fs::exists(target() / "real" / "evil")) << c.what;
  }
}

TEST_F(Unpack, KeepsWhatStaysInside) {
  // A parent step is not refused as such: "python/lib/../LICENSE" ends at python/LICENSE, still
  // inside. The modes 04755 and 02644 carry the set-user-id and set-group-id bits that the checks
  // below expect to be gone.
  const auto r = unpack("python.tar.gz", false,
                        {{"python/", Type::folder, ""},
                         {"python/bin/python3.12", Type::file, "#!", 04755},
                         {"python/bin/python3", Type::symlink, "python3.12"},
                         {"python/lib/../LICENSE", Type::file, "psf"},
                         {"python/lib/libpy.so", Type::file, "elf", 02644},
                         {"python/lib/libpy.so.1", Type::hardlink, "python/lib/libpy.so"}});
  ASSERT_TRUE(r) << r.error().message;
  const fs::path bin = target() / "python" / "bin";
  struct stat st {};
  ASSERT_EQ(::stat((bin / "python3.12").c_str(), &st), 0);
  // The mask 07000 covers the set-user-id, set-group-id and sticky bits together.
  EXPECT_EQ(st.st_mode & 07000, 0u) << "set-user-id must be dropped";
  EXPECT_EQ(st.st_mode & 0100, 0100u) << "the execute bit stays";
  ASSERT_EQ(::stat((target() / "python/lib/libpy.so").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  // Two names for one inode, which shows that the hard link was made as a link and not as a copy.
  EXPECT_EQ(st.st_nlink, 2u);
  // The link keeps its relative text, so the tree still works after being moved. Reading through
  // it on the next line shows that it resolves.
  EXPECT_EQ(fs::read_symlink(bin / "python3"), "python3.12");
  EXPECT_EQ(lumivane::testing::read_text(bin / "python3"), "#!");
  EXPECT_EQ(lumivane::testing::read_text(target() / "python" / "LICENSE"), "psf");
}

TEST_F(Unpack, ChoosesTheFormatByTheLowerCasedName) {
  // The second archive holds only a.txt, so b.txt surviving shows that extraction adds to the
  // target and does not clear it.
  const std::vector<ArchiveEntry> first{{"a.txt", Type::file, "one"}, {"b.txt", Type::file, "b"}};
  ASSERT_TRUE(unpack("WEIGHTS.ZIP", true, first));
  // A second archive of the part replaces what has the same name.
  ASSERT_TRUE(unpack("more.TGZ", false, {{"a.txt", Type::file, "two"}}));
  EXPECT_EQ(lumivane::testing::read_text(target() / "a.txt"), "two");
  EXPECT_EQ(lumivane::testing::read_text(target() / "b.txt"), "b");

  // The content is a valid zip, so the refusal comes from the name alone. The message carries the
  // lower-cased name.
  const auto other = unpack("Weights.RAR", true, first);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), (core::Failure{core::FailureKind::invalid_data,
                                          "Could not extract weights.rar: not an archive"}));

  lumivane::testing::write_file(dir_.path() / "broken.zip", "not a zip at all");
  const auto broken = unpack_archive(dir_.path() / "broken.zip", target());
  ASSERT_FALSE(broken);
  // Here the name is accepted and the content fails, so only the start of the message is fixed.
  EXPECT_TRUE(broken.error().message.starts_with("Could not extract broken.zip: "))
      << broken.error().message;
  EXPECT_EQ(broken.error().kind, core::FailureKind::invalid_data);
}

// An "unpack" part whose new archive escapes keeps its installed folder as it was.
TEST(InstallUnpack, AnEscapingArchiveLeavesThePreviousInstall) {
  testing::StoreDir dir;
  // Mode 0755 is for the server program; its text, "v1", tells the two installs apart later.
  const std::string good = make_archive(false, {{"llama/server", Type::file, "v1", 0755}});
  // The valid entry comes first on purpose: if extraction wrote straight into the installed
  // folder, "v2" would already have replaced "v1" when the second entry was refused.
  const std::string evil =
      make_archive(false, {{"llama/server", Type::file, "v2"}, {"../../escaped", Type::file, "x"}});
  Catalog catalog;
  catalog.parts = {
      testing::part("server", InstallKind::unpack, {testing::file_entry("llama.tar.gz", good)})};
  std::atomic<bool> stop{false};
  dir.put(catalog.parts[0].files["linux-x86_64"][0], good);
  ASSERT_TRUE(install_part(dir.store(), catalog, catalog.parts[0], stop).ok());
  EXPECT_TRUE(part_installed(dir.store(), catalog.parts[0]));
  EXPECT_EQ(lumivane::testing::read_text(part_dir(dir.store(), "server") / "llama/server"), "v1");

  // A copy, so that the old catalogue stays around to ask below whether the first install still
  // counts.
  Catalog next = catalog;
  next.parts[0].files["linux-x86_64"] = {testing::file_entry("llama-2.tar.gz", evil)};
  dir.put(next.parts[0].files["linux-x86_64"][0], evil);
  const Outcome r = install_part(dir.store(), next, next.parts[0], stop);
  EXPECT_EQ(r.kind, Outcome::Kind::failed);
  EXPECT_EQ(r.failure,
            (core::Failure{core::FailureKind::invalid_data,
                           "Could not extract llama-2.tar.gz: an entry escapes the folder"}));
  EXPECT_EQ(lumivane::testing::read_text(part_dir(dir.store(), "server") / "llama/server"), "v1");
  // Asked with the old catalogue, whose hash the marker was written for. The failed attempt must
  // not have removed or rewritten that marker.
  EXPECT_TRUE(part_installed(dir.store(), catalog.parts[0]));
  EXPECT_FALSE(fs::exists(dir.store().modelsDir / "escaped"));
}

// A downloaded file that changed after its download is not used.
TEST(InstallUnpack, ChecksTheDownloadAgain) {
  testing::StoreDir dir;
  const std::string archive = make_archive(false, {{"f", Type::file, "x"}});
  Catalog catalog;
  catalog.parts = {
      testing::part("p", InstallKind::unpack, {testing::file_entry("p.tar.gz", archive)})};
  // A reference into the catalogue, so the part's file list must not change while it is in use.
  const FileEntry& f = catalog.parts[0].files["linux-x86_64"][0];
  std::string changed = archive;
  // Flips one bit and keeps the length, so a check of the size alone would accept the file; only
  // its hash gives it away.
  changed.back() ^= 1;
  dir.put(f, changed);
  std::atomic<bool> stop{false};
  const Outcome r = install_part(dir.store(), catalog, catalog.parts[0], stop);
  EXPECT_EQ(
      r.failure,
      (core::Failure{core::FailureKind::invalid_data,
                     "The download did not match its checksum, so it was deleted. Try again."}));
  // The bad download has to go, or the next try would find a file of full size and fail on it
  // again.
  EXPECT_FALSE(fs::exists(*downloaded_file_path(dir.store(), f)));
  // The hash is checked before anything is put in place, so no folder for the part appears.
  EXPECT_FALSE(fs::exists(part_dir(dir.store(), "p")));
}

}  // namespace
}  // namespace lumivane::core::local
