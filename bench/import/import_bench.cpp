// A whole import of a few hundred CT images of 512 × 512 pixels (about 513 KiB each) into
// a fresh library: gathering, parsing, writing each new file beside its place under the
// content hash (several at once, without a flush each), then two flushes of the file
// system in all, around the renames that put the files in place, one transaction and the
// index rebuild; then the same import after three idle seconds, as a user's comes. Beside
// them, in the same run and on the same files: the copy-and-sync floor
// (each file read and written to a fresh folder on the data-parallel pool, as the import
// writes its files, then one flush of the file system), the read floor (each file read
// from disk and hashed with SHA-256, on one thread) and DCMTK's own
// DcmFileFormat::loadFile (one thread). Items are files, bytes their length.
// The files are written at start by make_ct_files.sh and removed at the end; the page
// cache holds them for every benchmark alike.
//   import_bench [COUNT [SIZE] | FOLDER] [benchmark options]
// COUNT: number of files, default 300; SIZE: pixels a side, default 512 (about 513 KiB a
// file; 64 gives files of about 10 KiB, where the per-file costs show). FOLDER: import the
// files already there instead (the window's import bench runs both on the same files).

// clang-format off
#include <dcmtk/config/osconfig.h>
// clang-format on
#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/intake/ct_files.h"
#include "core/dicom/dicom_reader.h"
#include "core/files/file_io.h"
#include "core/library/import.h"
#include "core/runtime/data_parallel_pool.h"

namespace {

namespace fs = std::filesystem;

fs::path g_folder;
std::vector<fs::path> g_paths;
std::int64_t g_bytes = 0;

void count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_paths.size()));
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

// A fresh folder under /tmp, beside the import's libraries.
fs::path make_folder(benchmark::State& state) {
  char pattern[] = "/tmp/lumivane-import-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) state.SkipWithError("no temporary folder");
  return pattern;
}

// One import into a fresh library, `idle` after the library was opened and the last
// one's removed.
void import_once(benchmark::State& state, std::chrono::milliseconds idle) {
  const std::atomic<bool> stop = false;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path data = make_folder(state);
    auto library = lumivane::core::library::open_library(data);
    if (!library) state.SkipWithError(library.error().c_str());
    std::this_thread::sleep_for(idle);
    state.ResumeTiming();

    const std::vector<fs::path> selection{g_folder};
    auto files = lumivane::core::library::collect_import_paths(selection, stop);
    if (!files) state.SkipWithError(files.error().message.c_str());
    auto summary =
        lumivane::core::library::import_selection(**library, std::move(*files), {}, stop, {});
    if (!summary) state.SkipWithError(summary.error().message.c_str());
    if (summary && summary->added != g_paths.size()) state.SkipWithError("not all added");

    state.PauseTiming();
    library->reset();
    fs::remove_all(data);
    state.ResumeTiming();
  }
  count(state);
}

void BM_Import(benchmark::State& state) {
  import_once(state, {});
}

// A user's import comes after a while of the program's being idle, where the import's
// back-to-back iterations above each write into the memory the last one freed a moment
// before. Some virtual machines hand memory that stayed free for about two seconds back
// to their host, and its first use after costs a fault in the host: this import pays it
// as the window's import does.
void BM_ImportAfterIdle(benchmark::State& state) {
  import_once(state, std::chrono::seconds(3));
}

void BM_CopyAndSyncFloor(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = make_folder(state);
    state.ResumeTiming();

    std::atomic<bool> failed = false;
    lumivane::core::runtime::DataParallelPool::shared().parallel_for(
        g_paths.size(), [&](std::size_t i) {
          lumivane::core::files::ByteBuffer bytes;
          if (lumivane::core::files::read_regular_file(g_paths[i], false, bytes) != 0 ||
              lumivane::core::files::write_file(folder / std::to_string(i), bytes, 0644, false) !=
                  0) {
            failed = true;
          }
        });
    if (lumivane::core::files::sync_file_system(folder) != 0) failed = true;
    if (failed) state.SkipWithError("copy failed");

    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  count(state);
}

void BM_ReadAndSha256Floor(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    for (const fs::path& path : g_paths) {
      if (lumivane::core::files::read_regular_file(path, false, bytes) != 0) {
        state.SkipWithError("read failed");
      }
      SHA256(bytes.data(), bytes.size(), digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  count(state);
}

void BM_DcmtkLoadFile(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& path : g_paths) {
      DcmFileFormat file;
      if (file.loadFile(path.c_str()).bad()) state.SkipWithError("loadFile failed");
      benchmark::DoNotOptimize(file);
    }
  }
  count(state);
}

BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportAfterIdle)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAndSyncFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndSha256Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DcmtkLoadFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::optional<lumivane::bench::CtFiles> files;
  if (argc >= 2 && fs::is_directory(argv[1])) {
    g_folder = argv[1];
    --argc;
    ++argv;
  } else {
    const int count = lumivane::bench::take_count_argument(argc, argv);
    int size = 512;
    if (argc >= 2 && argv[1][0] != '-') size = lumivane::bench::take_count_argument(argc, argv);
    files.emplace(count, size);
    if (!files->ok()) {
      std::fprintf(stderr, "import_bench: could not make the CT files\n");
      return 1;
    }
    g_folder = files->folder();
  }
  for (const auto& entry : fs::directory_iterator(g_folder)) {
    g_paths.push_back(entry.path());
    g_bytes += static_cast<std::int64_t>(entry.file_size());
  }
  // The same dictionary and silent logging for DCMTK's own loadFile; the pool's threads
  // started before anything is timed.
  lumivane::core::dicom::prepare_dicom_reader();
  benchmark::AddCustomContext(
      "workers", std::to_string(lumivane::core::runtime::DataParallelPool::shared().workers()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
