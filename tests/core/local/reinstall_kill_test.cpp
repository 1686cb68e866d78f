// A kill at any moment of a part's reinstall, then the next start: the part is installed,
// from the old archive or the new one, whole, and no temporary folder is left.
// LUMIVANE_KILL_RUNS sets the number of kills.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>

#include "core/local/install.h"
#include "tests/core/local/reinstall_packs.h"
#include "tests/support/child_process.h"

namespace lumivane::core::local {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;

// Many small files, so that extracting and removing a folder take a while.
std::vector<ArchiveEntry> version_of(char v, int files) {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < files; ++i) {
    entries.push_back({"server/f" + std::to_string(i), ArchiveEntry::Type::file,
                       std::string(1024, v) + std::to_string(i)});
  }
  return entries;
}

// Every file below `folder` but the marker, by its path inside it, with its content.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == kMarkerName) continue;
    out[fs::relative(entry.path(), folder).string()] = lumivane::testing::read_text(entry.path());
  }
  return out;
}

std::map<std::string, std::string> contents(const std::vector<ArchiveEntry>& entries) {
  std::map<std::string, std::string> out;
  for (const ArchiveEntry& e : entries) out[e.name] = e.data;
  return out;
}

// Each state a kill can leave the parts folder in, and what the next start makes of it.
TEST(ReinstallKill, TheStartFinishesOrUndoesAHalfDoneSwap) {
  const struct {
    const char* what;
    std::vector<std::string> before;           // folders, each holding a file "v" naming the folder
    std::map<std::string, std::string> after;  // folder to the "v" it holds
  } cases[] = {
      {"killed while extracting", {"server", ".server.tmp"}, {{"server", "server"}}},
      {"killed extracting a first install", {".server.tmp"}, {}},
      {"killed between the renames", {".server.old", ".server.tmp"}, {{"server", ".server.old"}}},
      {"killed removing the old folder", {"server", ".server.old"}, {{"server", "server"}}},
      {"other parts untouched", {"other", ".server.tmp"}, {{"other", "other"}}},
  };
  for (const auto& c : cases) {
    testing::StoreDir dir;
    const fs::path parts = dir.store().modelsDir / "parts";
    for (const std::string& folder : c.before) {
      lumivane::testing::write_file(parts / folder / "v", folder);
    }
    recover_part_folders(dir.store());
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(parts)) {
      after[entry.path().filename().string()] = lumivane::testing::read_text(entry.path() / "v");
    }
    EXPECT_EQ(after, c.after) << c.what;
  }
}

TEST(ReinstallKill, AKillAtAnyMomentLeavesThePartInstalledWhole) {
  const char* runs_text = std::getenv("LUMIVANE_KILL_RUNS");
  const int runs = runs_text != nullptr ? std::atoi(runs_text) : 20;
  testing::StoreDir dir;
  const std::vector<ArchiveEntry> versions[] = {version_of('a', 600), version_of('b', 500)};
  const fs::path archives[] = {dir.root() / "a.tar.gz", dir.root() / "b.tar.gz"};
  std::vector<Catalog> catalogues;
  for (int v = 0; v < 2; ++v) {
    const std::string bytes = testing::make_archive(false, versions[v]);
    lumivane::testing::write_file(archives[v], bytes);
    catalogues.push_back(testing::server_catalogue(archives[v].filename().string(), bytes));
    dir.put(catalogues[v].parts[0].files["linux-x86_64"][0], bytes);
  }
  const std::atomic<bool> stop = false;
  ASSERT_TRUE(install_part(dir.store(), catalogues[0], catalogues[0].parts[0], stop).ok());

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const fs::path parts = dir.store().modelsDir / "parts";
  for (int run = 0; run < runs; ++run) {
    const std::chrono::microseconds wait(std::uniform_int_distribution<int>(0, 150'000)(random));
    ASSERT_TRUE(lumivane::testing::kill_after(
        {LUMIVANE_REINSTALL_KILL_WORKER, dir.store().modelsDir.string(), archives[0].string(),
         archives[1].string()},
        wait));
    recover_part_folders(dir.store());  // the next start

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(parts)) {
      left.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(left, std::vector<std::string>{"server"}) << "run " << run;
    const bool a = part_installed(dir.store(), catalogues[0].parts[0]);
    const bool b = part_installed(dir.store(), catalogues[1].parts[0]);
    ASSERT_TRUE(a != b) << "run " << run << ": installed a " << a << ", b " << b;
    ASSERT_EQ(contents(parts / "server"), contents(versions[a ? 0 : 1])) << "run " << run;
  }
}

}  // namespace
}  // namespace lumivane::core::local
