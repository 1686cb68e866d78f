// Peak memory (the largest resident set of a child process, from wait4) of the two inputs
// that cost far more memory than their size, each with the memory budgets unbounded
// (as before they existed) and bounded:
//   deflated:   an import of FILES deflated images of SIDE × SIDE 16-bit zeros (a few KiB
//               on disk, 2 × SIDE² bytes inflated each);
//   thumbnails: FILES RLE images of SIDE × SIDE asked for as thumbnails at once, each on a
//               request thread of its own.
//   peak_memory [deflated|thumbnails FILES SIDE BUDGET_MIB]
// Without arguments it runs both at test size (32 files of 4096², budget 64 MiB; 6
// images of 4096², budget 256 MiB). Run as a child, it is given "--child" first.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/base/app_state.h"
#include "app/headless/headless_app.h"
#include "app/scheme/scheme_router.h"
#include "app/top/setup.h"
#include "bench/memory/synthetic_dicom.h"
#include "core/files/file_io.h"
#include "core/library/import.h"
#include "core/runtime/memory_budget.h"

namespace {

namespace fs = std::filesystem;
using namespace lumivane;

constexpr std::uint64_t kMiB = 1 << 20;

struct Scenario {
  std::string kind;
  unsigned files = 0;
  std::uint32_t side = 0;
  std::uint64_t budget_mib = 0;  // 0: unbounded
};

std::uint64_t capacity_of(const Scenario& s) {
  return s.budget_mib == 0 ? UINT64_MAX : s.budget_mib * kMiB;
}

std::vector<fs::path> write_images(const fs::path& folder, const Scenario& s, bool rle) {
  fs::create_directories(folder);
  std::vector<fs::path> paths;
  for (unsigned i = 0; i < s.files; ++i) {
    const std::string uid = "1.2.826.0.1.3680043.10.1." + std::to_string(i + 1);
    const auto bytes = rle ? bench::rle_image(uid, s.side) : bench::deflated_image(uid, s.side);
    paths.push_back(folder / ("image" + std::to_string(i) + ".dcm"));
    if (core::files::write_file(paths.back(), bytes, 0600, false) != 0) std::exit(3);
  }
  return paths;
}

std::vector<core::library::ImportFile> import_files(const std::vector<fs::path>& paths) {
  std::vector<core::library::ImportFile> files;
  for (const fs::path& p : paths) files.push_back({p.filename().string(), p, fs::file_size(p)});
  return files;
}

int run_deflated(const fs::path& work, const Scenario& s) {
  const auto paths = write_images(work / "images", s, false);
  auto library = core::library::open_library(work / "data");
  if (!library) return 4;
  core::runtime::MemoryBudget budget("Reading this file", capacity_of(s));
  const std::atomic<bool> stop = false;
  auto summary = core::library::import_selection(**library, import_files(paths), std::nullopt, stop,
                                                 {}, budget);
  if (!summary) {
    std::fprintf(stderr, "import failed: %s\n", summary.error().message.c_str());
    return 5;
  }
  std::fprintf(stderr, "  added %zu, issues %zu\n", static_cast<std::size_t>(summary->added),
               summary->issues.size());
  return 0;
}

int run_thumbnails(const fs::path& work, const Scenario& s) {
  const auto paths = write_images(work / "images", s, true);
  app::HeadlessApp headless;
  app::StartupEnvironment env;
  env.data_dir = (work / "data").string();
  ::setenv("LUMIVANE_SECRETS", "file", 1);
  if (auto setup = app::setup_application(headless, env); !setup) return 4;
  app::AppState& state = *headless.state();
  const std::atomic<bool> stop = false;
  auto summary =
      core::library::import_selection(*state.library, import_files(paths), std::nullopt, stop, {});
  if (!summary || summary->added != s.files) return 5;
  core::runtime::MemoryBudget budget("Decoding this image", capacity_of(s));
  state.decode_budget = &budget;
  std::vector<std::string> series;
  for (const auto& study : core::library::snapshot_studies(*state.library)) {
    for (const auto& one : study.series) series.push_back(one.id);
  }
  std::atomic<unsigned> served = 0;
  {
    std::vector<std::jthread> requests;
    for (const std::string& id : series) {
      requests.emplace_back([&, id] {
        const auto response = app::route_scheme_request(state, "/thumb", "series=" + id);
        if (response.status == 200) ++served;
      });
    }
  }
  std::fprintf(stderr, "  thumbnails served %u of %zu\n", served.load(), series.size());
  state.decode_budget = &core::runtime::decode_budget();
  return served == series.size() ? 0 : 6;
}

int run_child(const Scenario& s) {
  char pattern[] = "/tmp/lumivane-peak-memory-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 3;
  const fs::path work = pattern;
  const int code = s.kind == "deflated" ? run_deflated(work, s) : run_thumbnails(work, s);
  std::error_code ec;
  fs::remove_all(work, ec);
  return code;
}

// Runs the scenario in a child and answers its peak resident set in MiB.
long measure(const char* self, const Scenario& s) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string files = std::to_string(s.files), side = std::to_string(s.side),
                      budget = std::to_string(s.budget_mib);
    ::execl(self, self, "--child", s.kind.c_str(), files.c_str(), side.c_str(), budget.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "  the child failed (status %d)\n", status);
    return -1;
  }
  return usage.ru_maxrss / 1024;  // KiB on Linux
}

Scenario scenario_of(char** argv) {
  return {argv[0], static_cast<unsigned>(std::atoi(argv[1])),
          static_cast<std::uint32_t>(std::atoi(argv[2])),
          static_cast<std::uint64_t>(std::atoll(argv[3]))};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0) return run_child(scenario_of(argv + 2));
  std::vector<Scenario> bounded;
  if (argc == 5) {
    bounded.push_back(scenario_of(argv + 1));
  } else {
    bounded = {{"deflated", 32, 4096, 64}, {"thumbnails", 6, 4096, 256}};
  }
  for (const Scenario& s : bounded) {
    Scenario unbounded = s;
    unbounded.budget_mib = 0;
    const double input_mib = 2.0 * s.side * s.side / kMiB;
    std::printf("%s: %u images of %u x %u (%.0f MiB of samples each)\n", s.kind.c_str(), s.files,
                s.side, s.side, input_mib);
    const long before = measure(argv[0], unbounded);
    std::printf("  budget unbounded: peak %ld MiB\n", before);
    const long after = measure(argv[0], s);
    std::printf("  budget %llu MiB:   peak %ld MiB\n",
                static_cast<unsigned long long>(s.budget_mib), after);
    std::fflush(stdout);
  }
  return 0;
}
