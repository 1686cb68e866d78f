// The resampling of a CT series onto the segmentation grid, on one core (a pool without
// workers) and on every core the process may use, from decoded frames (the frame cache
// warm) and from the files (nothing cached, every image decoded once). The series is the
// folder in LUMIVANE_BENCH_SERIES, the grid spacing LUMIVANE_BENCH_SPACING (mm, default
// 1.5). compare_with_scipy.py makes the series, runs this and scipy's map_coordinates on
// the same series and grid, and prints both.
//   LUMIVANE_BENCH_SERIES=DIR resample_bench [benchmark options]

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/pixels/frame_cache.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/segmentation/grid.h"
#include "tests/core/segmentation/series_files.h"

namespace {

namespace seg = lumivane::core::segmentation;
namespace runtime = lumivane::core::runtime;

const lumivane::testing::SeriesFiles& series_files() {
  static const lumivane::testing::SeriesFiles files(std::getenv("LUMIVANE_BENCH_SERIES"));
  return files;
}

double spacing() {
  const char* text = std::getenv("LUMIVANE_BENCH_SPACING");
  return text ? std::stod(text) : 1.5;
}

void resample(benchmark::State& state, bool all_cores, bool warm) {
  const auto& files = series_files();
  runtime::DataParallelPool one_core(0);
  runtime::DataParallelPool& pool = all_cores ? runtime::DataParallelPool::shared() : one_core;
  auto grid = seg::build_segmentation_grid(files.series(), {spacing(), spacing(), spacing()});
  if (!grid) {
    state.SkipWithError(grid.error().message.c_str());
    return;
  }
  lumivane::core::pixels::FrameCache warm_cache;
  std::atomic<bool> stop{false};
  if (warm) {
    seg::ResampleContext context{pool, warm_cache, files, {}, stop};
    (void)seg::resample_series_to_grid(files.series(), *grid, context);
  }
  for (auto _ : state) {
    lumivane::core::pixels::FrameCache cold_cache(0);
    seg::ResampleContext context{pool, warm ? warm_cache : cold_cache, files, {}, stop};
    auto volume = seg::resample_series_to_grid(files.series(), *grid, context);
    if (!volume) {
      state.SkipWithError(volume.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(volume->data());
  }
  state.counters["voxels"] = static_cast<double>(grid->voxels());
  state.counters["threads"] = static_cast<double>(pool.workers() + 1);
}

BENCHMARK_CAPTURE(resample, decoded_one_core, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, decoded_all_cores, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, files_one_core, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, files_all_cores, true, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
