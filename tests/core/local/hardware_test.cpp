/*
 * Covers reading the computer (processor and memory text, a live probe, its summary and cache,
 * folder sizes, the models folder) and then choosing a pack by memory, platform, rank, setting and
 * installed files. The parsers take text and the cache takes a clock, so those tests do not depend
 * on the machine. ProbesThisComputer and ModelsFolder expect to run on linux-x86_64.
 */
#include "core/local/hardware.h"

#include <gtest/gtest.h>

#include "core/local/pack_choice.h"
#include "tests/core/local/local_fixture.h"
#include "tests/support/scoped_env.h"

namespace lumivane::core::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_entry;
using testing::pack;
using testing::part;
using testing::StoreDir;

TEST(HardwareProbe, ReadsCpuinfo) {
  // Two packages of two cores with two threads each; the name is the first one's.
  std::string text;
  // Processors 0 to 3 are in package 0 and 4 to 7 in package 1, with core ids alternating between
  // 0 and 1. Processor 2 repeats the pair (0, 0) of processor 0, so the eight entries hold four
  // distinct pairs; counting core ids alone would give two.
  for (int cpu = 0; cpu < 8; ++cpu) {
    text += "processor\t: " + std::to_string(cpu) + "\nmodel name\t:  Example CPU " +
            std::to_string(cpu) + "  \nphysical id\t: " + std::to_string(cpu / 4) +
            "\ncore id\t\t: " + std::to_string(cpu % 2) + "\n\n";
  }
  const CpuInfo info = parse_cpuinfo(text);
  EXPECT_EQ(info.name, "Example CPU 0");
  EXPECT_EQ(info.physicalCores, 4u);

  // A processor list without topology or names (some virtual machines, other CPUs).
  const CpuInfo bare = parse_cpuinfo("processor\t: 0\nBogoMIPS\t: 50.00\n\nprocessor\t: 1\n");
  EXPECT_EQ(bare.name, "");
  // Zero means that the count is unknown, so a caller cannot take it for a real number of cores.
  EXPECT_EQ(bare.physicalCores, 0u);
}

TEST(HardwareProbe, ReadsMeminfo) {
  const MemInfo info =
      parse_meminfo("MemTotal:       16777216 kB\nMemFree:  100 kB\nMemAvailable:    8388608 kB\n");
  // A kB in this text is 1024 bytes: 16777216 * 1024 = 17179869184.
  EXPECT_EQ(info.totalBytes, 17'179'869'184u);
  EXPECT_EQ(info.availableBytes, 8'589'934'592u);
  EXPECT_EQ(parse_meminfo("").totalBytes, 0u);
}

TEST(HardwareProbe, ProbesThisComputer) {
  StoreDir dir;
  const HardwareProbe probe = probe_hardware(dir.store().modelsDir);
  EXPECT_FALSE(probe.processorName.empty());
  EXPECT_GE(probe.cores, 1u);
  EXPECT_GE(probe.threads, probe.cores);
  EXPECT_GT(probe.totalMemoryBytes, 0u);
  EXPECT_LE(probe.availableMemoryBytes, probe.totalMemoryBytes);
  EXPECT_TRUE(probe.freeDiskBytes);  // of the nearest folder that exists
  EXPECT_EQ(probe.platform, "linux-x86_64");
}

TEST(HardwareProbe, Summary) {
  HardwareProbe probe;
  probe.processorName = "Example CPU";
  probe.cores = 8;
  probe.threads = 16;
  probe.totalMemoryBytes = 17'179'869'184;
  probe.freeDiskBytes = 512'110'190'592;
  // Sizes are shown in units of 1000: 17179869184 bytes read as 17.2 GB, and 512110190592 as 512
  // GB without a decimal. The count shown is that of cores, 8, and not the 16 threads.
  EXPECT_EQ(hardware_summary(probe),
            "Example CPU \u00b7 8 cores \u00b7 17.2 GB memory \u00b7 512 GB free");
  // With the free space unknown, its separator goes as well as its text.
  probe.freeDiskBytes.reset();
  EXPECT_EQ(hardware_summary(probe), "Example CPU \u00b7 8 cores \u00b7 17.2 GB memory");
}

TEST(HardwareProbe, CacheKeepsAProbeForTenSeconds) {
  const auto start = std::chrono::steady_clock::time_point{} + 1000s;
  auto now = start;
  int probes = 0;
  HardwareCache cache(
      [&](const fs::path&) {
        HardwareProbe p;
        // Each probe carries its own number as the core count, so the value read from the cache
        // shows whether it probed again.
        p.cores = static_cast<std::uint64_t>(++probes);
        return p;
      },
      [&] { return now; });
  EXPECT_EQ(cache.get("m").cores, 1u);
  now += 9999ms;
  EXPECT_EQ(cache.get("m").cores, 1u);
  now -= 20s;  // a clock that reads earlier keeps the probe
  EXPECT_EQ(cache.get("m").cores, 1u);
  // Exactly ten seconds after the first probe it is too old. The step back of the clock in between
  // has not renewed its age.
  now = start + 10s;
  EXPECT_EQ(cache.get("m").cores, 2u);
}

TEST(HardwareProbe, FolderBytesSkipLinks) {
  StoreDir dir;
  const fs::path top = dir.root() / "m";
  lumivane::testing::write_file(top / "a", "12345");
  lumivane::testing::write_file(top / "sub" / "b", "123");
  // Following this link would lead back to the top again and again, and following the next one
  // would count the five bytes of "a" twice. Only 5 + 3 = 8 bytes are real.
  fs::create_directory_symlink(top, top / "sub" / "loop");
  fs::create_symlink(top / "a", top / "link");
  EXPECT_EQ(measure_folder_bytes(top), 8u);
  EXPECT_EQ(measure_folder_bytes(dir.root() / "nowhere"), 0u);
}

TEST(HardwareProbe, ModelsFolder) {
  {
    // The braces end this override before the next one sets the same variable, so the two do not
    // overlap.
    lumivane::testing::ScopedEnv unset("LUMIVANE_MODELS_DIR", nullptr);
    EXPECT_EQ(resolve_models_location("/data").modelsDir, fs::path("/data/models"));
  }
  lumivane::testing::ScopedEnv set("LUMIVANE_MODELS_DIR", "/elsewhere/m");
  const ModelStore store = resolve_models_location("/data");
  EXPECT_EQ(store.modelsDir, fs::path("/elsewhere/m"));
  EXPECT_EQ(store.platform, "linux-x86_64");
}

// Three assistant packs (two of equal rank) and a segmentation pack, all of one file.
struct Choice {
  StoreDir dir;
  Catalog catalog;
  Choice() {
    // The id serves as part id, pack id and file content, so install() can find the part and
    // supply the right bytes from the id alone.
    for (const char* id : {"small", "mid-a", "mid-b", "seg"}) {
      catalog.parts.push_back(
          part(id, InstallKind::none, {file_entry(std::string(id) + ".f", id)}));
    }
    catalog.packs = {pack("small", {"small"}, PackKind::assistant, 1, 3'000'000'000),
                     pack("mid-a", {"mid-a"}, PackKind::assistant, 2, 5'000'000'000),
                     pack("mid-b", {"mid-b"}, PackKind::assistant, 2, 5'000'000'000),
                     pack("seg", {"seg"}, PackKind::segmentation, 1, 3'800'000'000)};
  }
  // Puts the part's single file in the store. The parts have InstallKind::none, so the stored file
  // is enough for the pack to count as installed. The id must be in the catalogue, since the
  // result of find_part is dereferenced unchecked.
  void install(const char* id) {
    const Part& p = *find_part(catalog, id);
    dir.put(p.files.begin()->second.front(), id);
  }
};

TEST(PackChoice, RecommendedFitsMemoryAndPrefersTheLastOfEqualRank) {
  Choice c;
  HardwareProbe probe;
  probe.platform = "linux-x86_64";
  // The cases sit at the edges. The packs of 5'000'000'000 are offered at 9'000'000'000 bytes of
  // memory and not one byte below, and the one of 3'000'000'000 is refused one byte below
  // 7'000'000'000, which fits a margin of 4'000'000'000 on top of the pack's own figure.
  const struct {
    std::uint64_t memory;
    const char* assistant;
  } cases[] = {{9'000'000'000, "mid-b"}, {8'999'999'999, "small"}, {6'999'999'999, nullptr}};
  for (const auto& k : cases) {
    probe.totalMemoryBytes = k.memory;
    const Pack* p = find_recommended_pack(c.catalog, probe, PackKind::assistant);
    EXPECT_EQ(p ? p->id : "none", k.assistant ? k.assistant : "none") << k.memory;
  }
  probe.totalMemoryBytes = 9'000'000'000;
  probe.platform = "windows-x86_64";
  // Memory is sufficient here, but the parts list files for linux-x86_64 alone, so no pack is left
  // to recommend.
  EXPECT_EQ(find_recommended_pack(c.catalog, probe, PackKind::assistant), nullptr);
}

// A pack whose file the catalogue names without its address and checksum cannot be had,
// so it recommends itself to no computer: the next best does.
TEST(PackChoice, RecommendedIsOneThatCanBeDownloaded) {
  Choice c;
  HardwareProbe probe;
  probe.platform = "linux-x86_64";
  probe.totalMemoryBytes = 9'000'000'000;
  for (Part& p : c.catalog.parts) {
    if (p.id == "mid-b") p.files.begin()->second.front().sha256.reset();
  }
  const Pack* p = find_recommended_pack(c.catalog, probe, PackKind::assistant);
  EXPECT_EQ(p ? p->id : "none", "mid-a");
}

TEST(PackChoice, AssistantPackPrefersTheSettingThenTheEarliestOfTheHighestRank) {
  Choice c;
  EXPECT_EQ(select_local_assistant_pack(c.catalog, c.dir.store(), ""), nullptr);
  c.install("small");
  c.install("mid-a");
  c.install("mid-b");
  c.install("seg");
  // Among installed packs of equal rank the earliest wins, mid-a, while the recommendation above
  // takes the last, mid-b. The setting counts only when it names an installed assistant pack: an
  // unknown id and the segmentation pack both fall back to the ranking.
  const struct {
    const char* setting;
    const char* chosen;
  } cases[] = {{"", "mid-a"},
               {"small", "small"},
               {"unknown", "mid-a"},
               {"seg", "mid-a"},
               {"mid-b", "mid-b"}};
  for (const auto& k : cases) {
    const Pack* p = select_local_assistant_pack(c.catalog, c.dir.store(), k.setting);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, k.chosen) << k.setting;
  }
  // A stored file is found under "files" by its digest, so removing that path makes "small" no
  // longer installed, and the setting that names it falls back to mid-a.
  fs::remove_all(c.dir.store().modelsDir / "files" /
                 *find_part(c.catalog, "small")->files.begin()->second.front().sha256);
  EXPECT_EQ(select_local_assistant_pack(c.catalog, c.dir.store(), "small")->id, "mid-a");

  const LocalModelsSummary summary = summarize_local_models(c.catalog, c.dir.store(), "mid-b");
  ASSERT_TRUE(summary.chosen);
  EXPECT_EQ(summary.chosen->first, "mid-b");
  // Of the four packs, "small" has just lost its file and "seg" is reported by its own flag, which
  // leaves mid-a and mid-b.
  ASSERT_EQ(summary.installed.size(), 2u);
  EXPECT_EQ(summary.installed[0].first, "mid-a");
  EXPECT_TRUE(summary.segmentationInstalled);
  EXPECT_EQ(find_installed_segmentation_pack(c.catalog, c.dir.store())->id, "seg");
}

}  // namespace
}  // namespace lumivane::core::local
