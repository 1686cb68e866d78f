/*
 * Checks the lookups that turn a pack and a platform into files to fetch: the files and entry of a
 * part with "any" as fallback, whether a pack is supported, and the list of distinct files. The
 * first two tests build small catalogues by hand. The last one runs the same functions over the
 * built-in catalogue, so its expected names and counts have to follow changes there.
 */
#include "core/local/catalog_use.h"

#include <gtest/gtest.h>

#include "tests/core/local/local_fixture.h"

namespace lumivane::core::local {
namespace {

using testing::file_entry;
using testing::pack;
using testing::part;

TEST(CatalogUse, PlatformListsFallBackToAny) {
  Part p = part("runtime", InstallKind::unpack, {file_entry("linux.tar.gz", "l")});
  p.files["any"] = {file_entry("any.tar.gz", "a")};
  // An empty list under its own key tells a platform that is listed without files from one that is
  // not listed.
  p.files["empty-os"] = {};
  p.entry["any"] = "bin/run";

  ASSERT_NE(part_files_for_platform(p, "linux-x86_64"), nullptr);
  EXPECT_EQ(part_files_for_platform(p, "linux-x86_64")->front().name, "linux.tar.gz");
  EXPECT_EQ(part_files_for_platform(p, "macos-x86_64")->front().name, "any.tar.gz");
  // A key with an empty list is found, and does not fall back.
  EXPECT_TRUE(part_files_for_platform(p, "empty-os")->empty());
  EXPECT_EQ(*part_entry_for_platform(p, "linux-x86_64"), "bin/run");

  // Without "any", an unlisted platform gives a null pointer and not an empty list, so a caller
  // has to test the result before using it.
  p.files.erase("any");
  EXPECT_EQ(part_files_for_platform(p, "macos-x86_64"), nullptr);
}

TEST(CatalogUse, SupportAndUniqueFiles) {
  const FileEntry shared = file_entry("server.tar.gz", "server");
  Catalog catalog;
  catalog.parts = {
      part("server", InstallKind::unpack, {shared}),
      part("weights", InstallKind::none, {file_entry("w.gguf", "w"), shared}),
      part("windows-only", InstallKind::none, {file_entry("x", "x")}, "windows-x86_64")};
  catalog.packs = {pack("a", {"server", "weights"}), pack("b", {"server", "windows-only"}),
                   pack("c", {"server", "not-in-catalogue"}), pack("empty", {})};

  EXPECT_TRUE(pack_supported(catalog.packs[0], catalog, "linux-x86_64"));
  EXPECT_FALSE(pack_supported(catalog.packs[1], catalog, "linux-x86_64"));
  EXPECT_FALSE(pack_supported(catalog.packs[2], catalog, "linux-x86_64"));
  EXPECT_TRUE(pack_supported(catalog.packs[3], catalog, "linux-x86_64"));
  // Having no unsupported part is not enough: the pack without parts is supported by the catalogue
  // above but not by an empty one.
  EXPECT_FALSE(pack_supported(catalog.packs[3], Catalog{}, "linux-x86_64"));

  // The same content twice (even under two parts) is one download.
  const auto files = unique_pack_files(catalog.packs[0], catalog, "linux-x86_64");
  // The two parts list three entries: server.tar.gz, w.gguf and server.tar.gz again. The repeat is
  // dropped and the order of first appearance stays, which leaves two.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "server.tar.gz");
  EXPECT_EQ(files[1].name, "w.gguf");
  // The unknown part is skipped and the file of the known one is still returned, so a non-empty
  // list does not mean that the pack is supported.
  EXPECT_EQ(unique_pack_files(catalog.packs[2], catalog, "linux-x86_64").size(), 1u);
}

// The built-in catalogue on this computer: the assistant packs have their Linux files
// listed but not their addresses and digests, so they cannot be fetched; the
// segmentation pack has no Linux environment yet.
TEST(CatalogUse, BuiltInCatalogueOnLinux) {
  const Catalog& catalog = ::lumivane::local::load_local_catalog();
  const Pack* four = find_pack(catalog, "qwen3.5-4b");
  const Pack* seg = find_pack(catalog, "totalsegmentator");
  ASSERT_NE(four, nullptr);
  ASSERT_NE(seg, nullptr);
  EXPECT_TRUE(pack_supported(*four, catalog, "linux-x86_64"));
  EXPECT_FALSE(pack_supported(*seg, catalog, "linux-x86_64"));

  const auto files = unique_pack_files(*four, catalog, "linux-x86_64");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "llama-b12359-bin-ubuntu-x64.tar.gz");
  const FileEntry* unrecorded = first_unrecorded_file(files);
  ASSERT_NE(unrecorded, nullptr);
  EXPECT_EQ(unrecorded_download_text(*four, *unrecorded),
            "Qwen3.5 4B cannot be downloaded by this version: the catalogue does not yet record "
            "the address and checksum of llama-b12359-bin-ubuntu-x64.tar.gz.");
  EXPECT_EQ(*part_entry_for_platform(*find_part(catalog, "llama-server"), "linux-x86_64"),
            "llama-b12359/llama-server");
}

}  // namespace
}  // namespace lumivane::core::local
