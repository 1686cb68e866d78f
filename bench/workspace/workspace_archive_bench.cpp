// The workspace backup and restore of COUNT CT images of 256 × 256 pixels (about 129 KiB
// each) beside zip -0 and unzip of the same files, in the same run. Each run happens in a
// child process of its own, so that its peak resident memory (reported as the counter
// peak_rss_MiB) is its own and not the benchmark's; the child's time is the iteration's.
//   backup: a library holding the images, written once at start, backed up to a file;
//   restore: that archive restored into a fresh, empty library;
//   zip_store: `zip -0 -q -j` of the image files; unzip: `unzip -q -o` of that archive.
//   workspace_archive_bench [COUNT] [benchmark options]     COUNT: default 2000

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/intake/ct_files.h"
#include "core/library/import.h"
#include "core/workspace/workspace_archive.h"
#include "core/workspace/workspace_restore.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path g_work;       // a temporary folder for everything the runs write
fs::path g_images;     // the CT files
fs::path g_library;    // the library that holds them
std::int64_t g_bytes = 0;
std::int64_t g_count = 0;

// Runs `work` in a child process; answers its exit status and peak resident KiB.
std::pair<int, long> in_child(const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, usage.ru_maxrss};
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 127;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void report(benchmark::State& state, long peak_kib) {
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.SetItemsProcessed(state.iterations() * g_count);
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

void BM_Backup(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    auto [status, kib] = in_child([] {
      auto library = lumivane::core::library::open_library(g_library);
      if (!library) return 1;
      auto counts = lumivane::core::workspace::backup_workspace_archive(
          **library, {}, g_work / "backup.zip", std::nullopt);
      if (!counts) std::fprintf(stderr, "backup: %s\n", counts.error().c_str());
      return counts && counts->images == static_cast<std::uint64_t>(g_count) ? 0 : 1;
    });
    if (status != 0) state.SkipWithError("the backup failed");
    peak = kib;
  }
  report(state, peak);
}

void BM_Restore(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(g_work / "restored");
    state.ResumeTiming();
    auto [status, kib] = in_child([] {
      auto library = lumivane::core::library::open_library(g_work / "restored");
      if (!library) return 1;
      std::mutex writes;
      auto result = lumivane::core::workspace::restore_workspace_archive(
          **library, g_work / "backup.zip", writes);
      if (!result) std::fprintf(stderr, "restore: %s\n", result.error().c_str());
      return result && result->added == static_cast<std::uint64_t>(g_count) ? 0 : 1;
    });
    if (status != 0) state.SkipWithError("the restore failed");
    peak = kib;
  }
  report(state, peak);
}

void BM_ZipStore(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(g_work / "peer.zip");
    state.ResumeTiming();
    auto [status, kib] = in_child([] {
      return run({"zip", "-0", "-q", "-j", "-r", (g_work / "peer.zip").string(), g_images.string()});
    });
    if (status != 0) state.SkipWithError("zip failed");
    peak = kib;
  }
  report(state, peak);
}

void BM_Unzip(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(g_work / "unzipped");
    state.ResumeTiming();
    auto [status, kib] = in_child([] {
      return run({"unzip", "-q", "-o", (g_work / "peer.zip").string(), "-d",
                  (g_work / "unzipped").string()});
    });
    if (status != 0) state.SkipWithError("unzip failed");
    peak = kib;
  }
  report(state, peak);
}

BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZipStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  int count = 2000;
  if (argc >= 2 && argv[1][0] != '-') {
    count = std::atoi(argv[1]);
    --argc;
    ++argv;
  }
  const lumivane::bench::CtFiles files(count, 256);
  char pattern[] = "/tmp/lumivane-workspace-bench-XXXXXX";
  if (!files.ok() || ::mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "workspace_archive_bench: could not make the CT files\n");
    return 1;
  }
  g_work = pattern;
  g_images = files.folder();
  g_library = g_work / "library";
  for (const auto& entry : fs::directory_iterator(g_images)) {
    g_bytes += static_cast<std::int64_t>(entry.file_size());
    ++g_count;
  }
  {
    // The library is filled in a child too, so that this process starts no pools before
    // it forks.
    auto [status, kib] = in_child([] {
      auto library = lumivane::core::library::open_library(g_library);
      if (!library) return 1;
      const std::atomic<bool> stop = false;
      const std::vector<fs::path> selection{g_images};
      auto gathered = lumivane::core::library::collect_import_paths(selection, stop);
      if (!gathered) return 1;
      auto summary =
          lumivane::core::library::import_selection(**library, std::move(*gathered), {}, stop, {});
      return summary && summary->added == static_cast<std::uint64_t>(g_count) ? 0 : 1;
    });
    (void)kib;
    if (status != 0) {
      std::fprintf(stderr, "workspace_archive_bench: could not fill the library\n");
      return 1;
    }
  }
  benchmark::AddCustomContext("images", std::to_string(g_count));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(g_work, ignored);
  return 0;
}
