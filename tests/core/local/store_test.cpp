/*
 * Checks a store of downloadable parts on disk: how sizes are worded, how finished and partial
 * files are counted, when parts and packs count as installed, what deleting a pack spares, and how
 * folders are listed and measured. Tests that touch the disk build a StoreDir of their own, put
 * files with chosen content in it and ask the store functions about them, so state passes between
 * calls through the file system and the catalogue argument. The deletion tests also hold named
 * locks to play the part of running jobs, and a lock protects its pack or file only while its
 * handle lives.
 */
#include "core/local/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "core/local/named_lock.h"
#include "tests/core/local/local_fixture.h"

namespace lumivane::core::local {
namespace {

namespace fs = std::filesystem;
using testing::file_entry;
using testing::pack;
using testing::part;
using testing::StoreDir;

// The number of decimals is chosen from the unrounded value: under 100 gets one, from 100 up gets
// none. So 99'999 is 99.999 KB and prints with a decimal, while 999'960 is 999.96 KB and prints as
// 1000 KB, because rounding does not move it up to the next unit. TB is the largest unit here, so
// larger sizes grow in digits.
TEST(FormatSize, DecimalUnits) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {999, "999 B"},
               {1'000, "1.0 KB"},
               {1'500, "1.5 KB"},
               {99'999, "100.0 KB"},  // below 100 before rounding
               {999'960, "1000 KB"},
               {123'456'789, "123 MB"},
               {4'200'000'000, "4.2 GB"},
               {17'179'869'184, "17.2 GB"},
               {5'000'000'000'000'000, "5000 TB"}};
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(ModelStore, DownloadedBytesOfAFile) {
  StoreDir dir;
  const FileEntry f = file_entry("w.gguf", "0123456789");
  // A final file counts only at exactly its recorded size. Otherwise the partial file is measured,
  // capped at that size: 9 final bytes beside 3 partial ones give 3, and 12 partial bytes of a
  // 10-byte file give 10, yet the file is still not complete.
  struct Case {
    const char* what;
    std::optional<std::string> final_bytes, partial_bytes;
    std::uint64_t expected;
    bool complete;
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, 0, false},
      {"complete", "0123456789", "01", 10, true},
      {"final one byte short, with a partial", "012345678", "012", 3, false},
      {"final one byte short, alone", "012345678", std::nullopt, 0, false},
      {"partial over size", std::nullopt, "0123456789ab", 10, false},
  };
  for (const Case& c : cases) {
    const fs::path final_path = *downloaded_file_path(dir.store(), f);
    // The cases share one store, so both files of the previous case must go first. Removing a file
    // that does not exist is no error.
    fs::remove(final_path);
    fs::remove(partial_file_path(final_path));
    if (c.final_bytes) dir.put(f, *c.final_bytes);
    if (c.partial_bytes) dir.put_partial(f, *c.partial_bytes);
    EXPECT_EQ(downloaded_bytes(dir.store(), f), c.expected) << c.what;
    EXPECT_EQ(file_complete(dir.store(), f), c.complete) << c.what;
  }
  // With no recorded hash or size there is no path to look at, so the count falls back to zero
  // instead of failing.
  FileEntry unrecorded{"x", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_FALSE(downloaded_file_path(dir.store(), unrecorded));
  EXPECT_EQ(downloaded_bytes(dir.store(), unrecorded), 0u);
}

TEST(ModelStore, MarkerDecidesInstalled) {
  StoreDir dir;
  const FileEntry a = file_entry("a.tar.gz", "a"), b = file_entry("b.tar.gz", "b");
  const Part p = part("runtime", InstallKind::unpack, {a, b});
  dir.put(a, "a");
  dir.put(b, "b");
  // The marker names the platform and the hashes in the part's file order. The cases below change
  // one of these at a time, with both files complete, so the marker alone decides.
  const std::string good =
      R"({"platform":"linux-x86_64","files":[")" + *a.sha256 + R"(",")" + *b.sha256 + R"("]})";
  const struct {
    const char* what;
    std::optional<std::string> marker;
    bool installed;
  } cases[] = {
      {"matching", good, true},
      {"no marker", std::nullopt, false},
      {"not JSON", "{", false},
      {"another platform",
       R"({"platform":"windows-x86_64","files":[")" + *a.sha256 + R"(",")" + *b.sha256 + R"("]})",
       false},
      {"another order",
       R"({"platform":"linux-x86_64","files":[")" + *b.sha256 + R"(",")" + *a.sha256 + R"("]})",
       false},
  };
  for (const auto& c : cases) {
    // Clears the marker of the previous case, or "no marker" would still find the matching one.
    fs::remove(part_marker_path(dir.store(), p.id));
    if (c.marker) lumivane::testing::write_file(part_marker_path(dir.store(), p.id), *c.marker);
    EXPECT_EQ(part_installed(dir.store(), p), c.installed) << c.what;
  }
  // The marker counts only with every file complete.
  lumivane::testing::write_file(part_marker_path(dir.store(), p.id), good);
  fs::remove(*downloaded_file_path(dir.store(), b));
  EXPECT_FALSE(part_installed(dir.store(), p));
  // A part used as downloaded needs no marker.
  EXPECT_TRUE(part_installed(dir.store(), part("weights", InstallKind::none, {a})));
}

// Two assistant packs sharing their server part, as in the built-in catalogue.
struct SharedServer {
  FileEntry server = file_entry("server.tar.gz", "server-bytes");
  FileEntry w4 = file_entry("w4.gguf", "four-weights");
  FileEntry w2 = file_entry("w2.gguf", "two-weights");
  // Filled in the constructor body from the entries above. The accessors below rely on "four"
  // being first and "two" second.
  Catalog catalog;
  SharedServer() {
    catalog.parts = {part("server", InstallKind::none, {server}),
                     part("w4", InstallKind::none, {w4}), part("w2", InstallKind::none, {w2})};
    catalog.packs = {pack("four", {"server", "w4"}), pack("two", {"server", "w2"})};
  }
  // Refers into catalog.packs, which a later push_back may reallocate. Call it again after
  // changing the packs instead of keeping the reference.
  const Pack& four() const { return catalog.packs[0]; }
  const Pack& two() const { return catalog.packs[1]; }
};

TEST(ModelStore, PackStateLooksAtItsOwnParts) {
  StoreDir dir;
  SharedServer s;
  EXPECT_EQ(pack_state(dir.store(), s.four(), s.catalog).state, PackInstallState::missing);

  // The shared server alone makes neither pack look started.
  dir.put(s.server, "server-bytes");
  EXPECT_EQ(pack_state(dir.store(), s.two(), s.catalog).state, PackInstallState::missing);

  // Four bytes of the pack's own weights are enough to make it partial. From then on the shared
  // server counts too: the pack holds the whole server plus 4 bytes, and 12 - 4 = 8 bytes remain.
  dir.put_partial(s.w4, "four");
  const PackState partial = pack_state(dir.store(), s.four(), s.catalog);
  EXPECT_EQ(partial.state, PackInstallState::partial);
  EXPECT_EQ(partial.bytes, s.server.bytes.value() + 4);
  EXPECT_EQ(remaining_bytes(dir.store(), s.four(), s.catalog), s.w4.bytes.value() - 4);

  dir.put(s.w4, "four-weights");
  EXPECT_EQ(pack_state(dir.store(), s.four(), s.catalog).state, PackInstallState::installed);

  // All parts the catalogue knows are complete here, so only the unknown name can keep the pack
  // from being installed.
  Catalog missing_part = s.catalog;
  missing_part.packs[0].parts.push_back("not-in-catalogue");
  EXPECT_NE(pack_state(dir.store(), missing_part.packs[0], missing_part).state,
            PackInstallState::installed);
}

TEST(ModelStore, DeletingAPackKeepsWhatOthersNeed) {
  // The shared server survives only if the other pack has a claim to it, and a single byte of that
  // pack's own weights is a claim.
  struct Case {
    const char* what;
    std::function<void(const StoreDir&, const SharedServer&)> other;  // the state of "two"
    bool server_kept;
  } cases[] = {
      {"other pack has none of its own files", [](auto&, auto&) {}, false},
      {"other pack has bytes of its own",
       [](const StoreDir& d, const SharedServer& s) { d.put_partial(s.w2, "t"); }, true},
  };
  for (const Case& c : cases) {
    // Deleting changes the store, so each case starts from a fresh one.
    StoreDir dir;
    SharedServer s;
    dir.put(s.server, "server-bytes");
    dir.put(s.w4, "four-weights");
    c.other(dir, s);
    delete_pack_files(dir.store(), s.catalog, s.four());
    EXPECT_FALSE(fs::exists(*downloaded_file_path(dir.store(), s.w4))) << c.what;
    // The folder that held the weights goes with them, so no empty folders pile up.
    EXPECT_FALSE(fs::exists(downloaded_file_path(dir.store(), s.w4)->parent_path())) << c.what;
    EXPECT_EQ(fs::exists(*downloaded_file_path(dir.store(), s.server)), c.server_kept) << c.what;
  }
}

// What the plain keep rule would remove from under a running job or an installed pack.
TEST(ModelStore, DeletingAPackSparesRunningJobsAndInstalledPacks) {
  StoreDir dir;
  SharedServer s;
  // A third pack that is only the shared server, installed.
  s.catalog.packs.push_back(pack("server-only", {"server"}));
  dir.put(s.server, "server-bytes");
  dir.put(s.w4, "four-weights");
  delete_pack_files(dir.store(), s.catalog, s.four());
  EXPECT_TRUE(fs::exists(*downloaded_file_path(dir.store(), s.server)));
  EXPECT_FALSE(fs::exists(*downloaded_file_path(dir.store(), s.w4)));
  // Without the third pack, only the lock taken below can explain why the server stays.
  s.catalog.packs.pop_back();

  // The job of "two" has fetched nothing of its own yet, but will need the server.
  dir.put(s.w4, "four-weights");
  {
    // The lock lasts until the end of the block, so the deletion has to run inside it.
    const auto job = named_lock("pack:two").try_lock();
    ASSERT_TRUE(job);
    delete_pack_files(dir.store(), s.catalog, s.four());
  }
  EXPECT_TRUE(fs::exists(*downloaded_file_path(dir.store(), s.server)));
  EXPECT_FALSE(fs::exists(*downloaded_file_path(dir.store(), s.w4)));

  // Nothing goes while the pack's own job runs, and a file that a job downloads stays.
  dir.put_partial(s.w4, "four");
  {
    const auto own = named_lock("pack:four").try_lock();
    delete_pack_files(dir.store(), s.catalog, s.four());
  }
  EXPECT_TRUE(fs::exists(*downloaded_file_path(dir.store(), s.server)));
  {
    // This lock is named by the file's hash, not by a pack. It spares just that file's partial
    // download, while the server, which no other pack claims now, is deleted in the same call.
    const auto fetching = named_lock("file:" + *s.w4.sha256).try_lock();
    delete_pack_files(dir.store(), s.catalog, s.four());
  }
  EXPECT_TRUE(fs::exists(partial_file_path(*downloaded_file_path(dir.store(), s.w4))));
  EXPECT_FALSE(fs::exists(*downloaded_file_path(dir.store(), s.server)));
  // Released locks leave no entry behind in the table of names.
  EXPECT_EQ(named_lock_count(), 0u);
}

TEST(ModelStore, DeletingKeepsTheRuntimeOfAnInstalledEnvironment) {
  StoreDir dir;
  const FileEntry python = file_entry("python.tar.gz", "py"), wheel = file_entry("t.whl", "t");
  Catalog catalog;
  catalog.parts = {part("python", InstallKind::unpack, {python}),
                   part("env", InstallKind::wheels, {wheel})};
  // The two packs share no part. This field is the only tie between them, so a deletion that
  // compared part lists alone would remove the interpreter the environment runs on.
  catalog.parts[1].python = "python";
  catalog.packs = {pack("runtime", {"python"}), pack("segment", {"env"})};
  dir.put(python, "py");
  fs::create_directories(part_dir(dir.store(), "python") / "bin");
  // The environment has neither a marker nor its wheel in the store, so its venv folder is what
  // makes it count.
  fs::create_directories(part_dir(dir.store(), "env") / "venv");
  delete_pack_files(dir.store(), catalog, catalog.packs[0]);
  EXPECT_TRUE(fs::exists(part_dir(dir.store(), "python") / "bin"));
  EXPECT_TRUE(fs::exists(*downloaded_file_path(dir.store(), python)));
}

TEST(ModelStore, ListsFilesWithoutFollowingLinks) {
  StoreDir dir;
  const fs::path top = dir.root() / "chosen";
  lumivane::testing::write_file(top / "a.gguf", "aaaa");
  lumivane::testing::write_file(top / "1" / "2" / "3" / "deep.gguf", "dd");
  // The limit of 4 counts the file itself: 1/2/3/deep.gguf is four levels down and listed, this
  // one is five and left out.
  lumivane::testing::write_file(top / "1" / "2" / "3" / "4" / "too-deep.gguf", "x");
  // Followed, this link would list a.gguf a second time as 1/loop/a.gguf, which is within the
  // depth limit.
  fs::create_directory_symlink(top, top / "1" / "loop");
  fs::create_symlink(top / "a.gguf", top / "link.gguf");

  const auto listed = list_files(top, 4);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const ListedFile& f : *listed) {
    names.push_back(fs::path(f.path).filename().string() + ":" + std::to_string(f.bytes));
  }
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.gguf:4", "deep.gguf:2"}));

  // A folder that does not exist is an error, not an empty list.
  const auto missing = list_files(dir.root() / "nowhere", 4);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Storage error: ")) << missing.error();
}

TEST(ModelStore, FreeSpaceOfAFolderNotMadeYet) {
  StoreDir dir;
  const auto parent = free_disk_space(dir.root());
  ASSERT_TRUE(parent);
  // None of these three folders exists, so the answer has to come from the nearest one above them
  // that does.
  const auto child = free_disk_space(dir.root() / "models" / "not" / "yet");
  ASSERT_TRUE(child);
  // The same disk; other tests may write meanwhile.
  EXPECT_NEAR(static_cast<double>(*child), static_cast<double>(*parent), 1e9);
}

}  // namespace
}  // namespace lumivane::core::local
