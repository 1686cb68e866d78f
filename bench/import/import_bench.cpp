// A whole import of a few hundred CT images of 512 × 512 pixels (about 513 KiB each) into
// a fresh library: gathering, parsing, writing each new file to its place under the
// content hash (several at once, without a flush each), one flush of the file system,
// one transaction and the index rebuild; then the same import after three idle seconds,
// as a user's comes. Beside them, in the same run and on the same files: the
// copy-and-sync floor (each file read and written to a fresh folder on the
// data-parallel pool, as the import writes its files, then one flush of the file system),
// the read floor (each file read from disk and hashed with SHA-256, on one thread) and
// DCMTK's own DcmFileFormat::loadFile (one thread), and the catalogue's part alone (the
// import's rows written into a fresh library and committed durably, the images' files
// already stored). As whole processes: the headless
// program started on a fresh library, importing the folder and ending, beside `cp -r` of
// the folder and `sync -f` of the copy. The ratios of the import to its floors close the
// output. Items are files, bytes their length.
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
#include <fcntl.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/intake/ct_files.h"
#include "core/dicom/dicom_reader.h"
#include "core/files/file_io.h"
#include "core/library/file_store.h"
#include "core/library/import.h"
#include "core/library/study_library.h"
#include "core/runtime/data_parallel_pool.h"
#include "protocol/json/writer.h"

namespace {

namespace fs = std::filesystem;

fs::path g_folder;
std::vector<fs::path> g_paths;
std::int64_t g_bytes = 0;

void count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_paths.size()));
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

// A fresh folder under /tmp, beside the import's libraries, removed when it goes.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/lumivane-import-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  bool ok() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs `timed(library)` once an iteration on a fresh library, after `untimed(library,
// folder)`; either may answer a text to end the benchmark with. What the iteration made
// is removed untimed.
template <class Untimed, class Timed>
void in_fresh_libraries(benchmark::State& state, Untimed untimed, Timed timed) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Folder> data(std::in_place);
    if (!data->ok()) {
      state.SkipWithError("no temporary folder");
      break;
    }
    auto library = lumivane::core::library::open_library(data->path());
    if (!library) {
      state.SkipWithError(library.error().c_str());
      break;
    }
    if (const std::optional<std::string> why = untimed(**library, data->path())) {
      state.SkipWithError(why->c_str());
      break;
    }
    state.ResumeTiming();

    if (const std::optional<std::string> why = timed(**library)) {
      state.SkipWithError(why->c_str());
      break;
    }

    state.PauseTiming();
    library->reset();
    data.reset();
    state.ResumeTiming();
  }
  count(state);
}

// One import into a fresh library, `idle` after the library was opened and the last
// one's removed.
void import_once(benchmark::State& state, std::chrono::milliseconds idle) {
  const std::atomic<bool> stop = false;
  in_fresh_libraries(
      state,
      [&](lumivane::core::library::StudyLibrary&, const fs::path&) -> std::optional<std::string> {
        std::this_thread::sleep_for(idle);
        return std::nullopt;
      },
      [&](lumivane::core::library::StudyLibrary& library) -> std::optional<std::string> {
        const std::vector<fs::path> selection{g_folder};
        auto files = lumivane::core::library::collect_import_paths(selection, stop);
        if (!files) return files.error().message;
        auto summary =
            lumivane::core::library::import_selection(library, std::move(*files), {}, stop, {});
        if (!summary) return summary.error().message;
        if (summary->added != g_paths.size()) return "not all added";
        return std::nullopt;
      });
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
    std::optional<Folder> folder(std::in_place);
    if (!folder->ok()) {
      state.SkipWithError("no temporary folder");
      break;
    }
    state.ResumeTiming();

    std::atomic<bool> failed = false;
    lumivane::core::runtime::DataParallelPool::shared().parallel_for(
        g_paths.size(), [&](std::size_t i) {
          lumivane::core::files::ByteBuffer bytes;
          if (lumivane::core::files::read_regular_file(g_paths[i], false, bytes) != 0 ||
              lumivane::core::files::write_file(folder->path() / std::to_string(i), bytes, 0644,
                                                false) != 0) {
            failed = true;
          }
        });
    if (lumivane::core::files::sync_file_system(folder->path()) != 0) failed = true;
    if (failed) {
      state.SkipWithError("copy failed");
      break;
    }

    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
  }
  count(state);
}

// Runs `args` with standard input from `input` and standard output to `output` (or
// /dev/null for either left empty), in the environment with `extra` added; answers
// whether it ended with status 0.
bool run_program(const std::vector<std::string>& args, const fs::path& input = {},
                 const fs::path& output = {}, const std::vector<std::string>& extra = {}) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const std::string& e : extra) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The whole-process floor: `cp -r` of the folder into a fresh one, then `sync -f` of the
// copy, each its own process.
void BM_CpAndSyncProcesses(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Folder> folder(std::in_place);
    if (!folder->ok()) {
      state.SkipWithError("no temporary folder");
      break;
    }
    const fs::path copy = folder->path() / "copy";
    state.ResumeTiming();

    if (!run_program({"cp", "-r", g_folder.string(), copy.string()}) ||
        !run_program({"sync", "-f", copy.string()})) {
      state.SkipWithError("cp or sync failed");
      break;
    }

    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
  }
  count(state);
}

// The headless program started on a fresh library: it imports the folder, answers, and
// ends at the end of its input.
void BM_HeadlessImportProcess(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Folder> folder(std::in_place);
    if (!folder->ok()) {
      state.SkipWithError("no temporary folder");
      break;
    }
    const fs::path input = folder->path() / "input.jsonl";
    const fs::path output = folder->path() / "output.jsonl";
    std::string folder_text;
    lumivane::json::append_string(folder_text, g_folder.string());
    // The wait keeps the input open until the import has answered: at its end the
    // program stops what it still runs, the import with it.
    std::ofstream(input) << R"({"id":1,"cmd":"import_paths","args":{"paths":[)" << folder_text
                         << "]}}\n"
                         << R"({"id":2,"sync":true})"
                         << "\n";
    const std::string data = "LUMIVANE_DATA_DIR=" + (folder->path() / "data").string();
    state.ResumeTiming();

    const bool ended = run_program({LUMIVANE_HEADLESS}, input, output, {data});

    state.PauseTiming();
    std::ifstream answers(output);
    const std::string text{std::istreambuf_iterator<char>(answers), {}};
    if (!ended ||
        text.find("\"added\":" + std::to_string(g_paths.size()) + ",") == std::string::npos) {
      const std::size_t reply = text.find("\"type\":\"reply\"");
      const std::string why = std::string("the headless import failed") +
                              (ended ? "" : " (it did not end with 0)") +
                              (reply == std::string::npos ? "" : ": " + text.substr(reply, 200));
      state.SkipWithError(why.c_str());
      break;
    }
    folder.reset();
    state.ResumeTiming();
  }
  count(state);
}

// The files parsed once, for the catalogue's part alone.
std::vector<lumivane::core::dicom::ParsedFile> g_parsed;

bool parse_every_file() {
  for (const fs::path& path : g_paths) {
    lumivane::core::files::ByteBuffer bytes;
    if (lumivane::core::files::read_regular_file(path, false, bytes) != 0) return false;
    auto parsed = lumivane::core::dicom::parse_dicom_file(bytes, path.filename().string(), {});
    if (!parsed) return false;
    g_parsed.push_back(std::move(*parsed));
  }
  return true;
}

// What the import's end does beside its one flush of the file system: the images' rows
// made, written and committed (with the log's flush), their files checked and the index
// rebuilt, into a fresh library whose store holds the files already, flushed untimed.
void BM_CatalogueAlone(benchmark::State& state) {
  if (g_parsed.empty() && !parse_every_file()) {
    state.SkipWithError("parse failed");
    return;
  }
  std::vector<lumivane::core::dicom::ParsedFile> instances;
  in_fresh_libraries(
      state,
      [&](lumivane::core::library::StudyLibrary& library,
          const fs::path& folder) -> std::optional<std::string> {
        library.wait_for_store_sweep();
        lumivane::core::library::StagedFiles files(folder);
        std::vector<lumivane::core::files::ByteBuffer> bytes(g_paths.size());
        std::vector<lumivane::core::library::FileToStore> to_store;
        for (std::size_t i = 0; i < g_paths.size(); ++i) {
          if (lumivane::core::files::read_regular_file(g_paths[i], false, bytes[i]) != 0) {
            return "read failed";
          }
          to_store.push_back({g_parsed[i].instance.hash, bytes[i]});
        }
        if (!files.stage(to_store) || !files.publish()) return "staging failed";
        instances = g_parsed;
        return std::nullopt;
      },
      [&](lumivane::core::library::StudyLibrary& library) -> std::optional<std::string> {
        auto added = lumivane::core::library::add_instances(library, std::move(instances), {});
        if (!added) return added.error();
        return std::nullopt;
      });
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
BENCHMARK(BM_CatalogueAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeadlessImportProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpAndSyncProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console's report, keeping each benchmark's time a run (the median of its
// repetitions when there are several) for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string& name = run.run_name.function_name;
      if (median || (run.run_type == Run::RT_Iteration && !medians_.contains(name))) {
        times_[name] = run.GetAdjustedRealTime();
        if (median) medians_[name] = true;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("in process", "BM_Import", "BM_CopyAndSyncFloor");
    ratio("in process, after idle", "BM_ImportAfterIdle", "BM_CopyAndSyncFloor");
    ratio("whole process", "BM_HeadlessImportProcess", "BM_CpAndSyncProcesses");
    ratio("in process", "BM_CatalogueAlone", "BM_CopyAndSyncFloor", "the catalogue's part alone");
  }

 private:
  void ratio(const char* what, const std::string& ours, const std::string& floor,
             const char* who = "import") {
    const auto a = times_.find(ours), b = times_.find(floor);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    std::printf("%s / copy and sync, %s: %.2f\n", who, what, a->second / b->second);
  }

  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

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
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
