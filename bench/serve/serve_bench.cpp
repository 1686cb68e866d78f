// Scheme requests per second through the router (route_scheme_request, as every request
// thread calls it) for a CT series of 512 × 512 slices imported into a fresh library:
//   - /frame, cold (the slice's cached frames evicted first: read, parse, decode) and
//     cached (the decoded frame from the frame cache, encoded as the frame body);
//   - /thumb, cold (the series' thumbnail and its middle slice evicted first: decode,
//     render, fit into 192 × 192, PNG) and cached (the stored PNG copied out);
// beside DCMTK's DicomImage reading the same file and rendering it to 8 bits through a
// window, the nearest peer of a cold thumbnail's decode and render.
//   serve_bench [COUNT] [benchmark options]      COUNT: slices, default 64

// clang-format off
#include <dcmtk/config/osconfig.h>
// clang-format on
#include <benchmark/benchmark.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/headless/headless_app.h"
#include "app/scheme/scheme_router.h"
#include "app/top/setup.h"
#include "bench/intake/ct_files.h"
#include "core/pixels/frame_cache.h"
#include "protocol/json/json.h"

namespace {

using namespace lumivane;

struct Library {
  app::HeadlessApp app;
  std::vector<std::string> sop_uids;
  std::vector<std::filesystem::path> files;
  std::string series;
};

Library* g_library = nullptr;

app::AppState& state() {
  return *g_library->app.state();
}

void check(benchmark::State& bench, const app::SchemeResponse& r) {
  if (r.status != 200) bench.SkipWithError(std::string(r.body.begin(), r.body.end()).c_str());
  benchmark::DoNotOptimize(r.body.data());
}

void BM_FrameCold(benchmark::State& bench) {
  std::size_t next = 0;
  for (auto _ : bench) {
    const std::string& sop = g_library->sop_uids[next++ % g_library->sop_uids.size()];
    core::pixels::evict_cached_image(*state().frame_cache, sop);
    check(bench, app::route_scheme_request(state(), "/frame", "uid=" + sop + "&frame=1"));
  }
  bench.SetItemsProcessed(bench.iterations());
}

void BM_FrameCached(benchmark::State& bench) {
  const std::string query = "uid=" + g_library->sop_uids[0] + "&frame=1";
  app::route_scheme_request(state(), "/frame", query);
  for (auto _ : bench) check(bench, app::route_scheme_request(state(), "/frame", query));
  bench.SetItemsProcessed(bench.iterations());
}

void BM_ThumbCold(benchmark::State& bench) {
  const std::string query = "series=" + g_library->series;
  for (auto _ : bench) {
    state().thumbnails.remove(g_library->series);
    for (const std::string& sop : g_library->sop_uids) {
      core::pixels::evict_cached_image(*state().frame_cache, sop);
    }
    check(bench, app::route_scheme_request(state(), "/thumb", query));
  }
  bench.SetItemsProcessed(bench.iterations());
}

void BM_ThumbCached(benchmark::State& bench) {
  const std::string query = "series=" + g_library->series;
  app::route_scheme_request(state(), "/thumb", query);
  for (auto _ : bench) check(bench, app::route_scheme_request(state(), "/thumb", query));
  bench.SetItemsProcessed(bench.iterations());
}

void BM_DcmtkDicomImage(benchmark::State& bench) {
  std::size_t next = 0;
  for (auto _ : bench) {
    const auto& file = g_library->files[next++ % g_library->files.size()];
    DicomImage image(file.c_str());
    if (image.getStatus() != EIS_Normal) {
      bench.SkipWithError("DCMTK does not read the file");
      break;
    }
    image.setWindow(40, 400);
    benchmark::DoNotOptimize(image.getOutputData(8));
  }
  bench.SetItemsProcessed(bench.iterations());
}

BENCHMARK(BM_FrameCold)->UseRealTime();
BENCHMARK(BM_FrameCached)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_ThumbCold)->UseRealTime();
BENCHMARK(BM_ThumbCached)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_DcmtkDicomImage)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int count = 64;
  if (argc >= 2 && argv[1][0] != '-') count = lumivane::bench::take_count_argument(argc, argv);
  lumivane::bench::CtFiles files(count);
  if (!files.ok()) {
    std::fputs("serve_bench: make_ct_files.sh failed\n", stderr);
    return 1;
  }
  char pattern[] = "/tmp/lumivane-serve-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path data = pattern;
  ::setenv("LUMIVANE_SECRETS", "file", 1);
  int result = 1;
  {
    Library library;
    g_library = &library;
    app::StartupEnvironment env;
    env.data_dir = (data / "data").string();
    auto setup = app::setup_application(library.app, env);
    auto paths = json::parse(R"({"paths":[)" + json::to_json(files.folder().string()) + "]}");
    const app::CommandReply imported =
        setup ? library.app.call("import_paths", std::move(*paths)) : app::CommandReply{};
    const auto studies = core::library::snapshot_studies(*state().library);
    if (!imported.ok || studies.size() != 1 || studies[0].series.size() != 1) {
      std::fprintf(stderr, "serve_bench: the import failed: %s\n", imported.json.c_str());
    } else {
      library.series = studies[0].series[0].id;
      for (const auto& image : studies[0].series[0].instances) {
        library.sop_uids.push_back(image.sopUID);
      }
      for (const auto& entry : std::filesystem::directory_iterator(files.folder())) {
        library.files.push_back(entry.path());
      }
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      result = 0;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  return result;
}
