// The resampling of a CT series onto the segmentation grid, on one core (a pool without
// workers) and on every core the process may use, from decoded frames (the frame cache
// warm) and from the files (nothing cached, every image decoded once); beside it the
// whole request (the resampling and its gzip NIfTI-1 file, made slab by slab and compressed
// on the pool that resamples), and the compressing of the same samples alone: as gzip
// members of pieces at igzip's levels 0 to 3 and pieces of 128 KiB to 1 MiB (on every
// core), as the same members made by libdeflate's level 1 (the writer before igzip), as
// the single zlib stream at level 6 that the file used to be, and with libdeflate's
// whole-buffer gzip on one thread. The series is the folder in LUMIVANE_BENCH_SERIES, the
// grid spacing LUMIVANE_BENCH_SPACING (mm, default 1.5). compare_with_scipy.py makes the
// series, runs this and scipy's map_coordinates on the same series and grid, and prints
// both.
//   LUMIVANE_BENCH_SERIES=DIR resample_bench [benchmark options]

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/pixels/frame_cache.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/segmentation/grid.h"
#include "core/segmentation/gzip_pieces.h"
#include "core/segmentation/nifti.h"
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

// The resampling and the file together, from decoded frames.
void request(benchmark::State& state, bool all_cores) {
  const auto& files = series_files();
  runtime::DataParallelPool one_core(0);
  runtime::DataParallelPool& pool = all_cores ? runtime::DataParallelPool::shared() : one_core;
  lumivane::core::pixels::FrameCache cache;
  std::atomic<bool> stop{false};
  seg::ResampleContext context{pool, cache, files, {}, stop};
  (void)seg::build_segmentation_volume(files.series(), spacing(), context);  // the frames decoded
  double bytes = 0;
  for (auto _ : state) {
    auto volume = seg::build_segmentation_volume(files.series(), spacing(), context);
    if (!volume) {
      state.SkipWithError(volume.error().message.c_str());
      break;
    }
    bytes = static_cast<double>(volume->nifti.size());
    benchmark::DoNotOptimize(volume->nifti.data());
  }
  state.counters["file_bytes"] = bytes;
  state.counters["threads"] = static_cast<double>(pool.workers() + 1);
}

// The samples of the grid as the file's voxel bytes.
const std::vector<std::uint8_t>& voxel_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    const auto& files = series_files();
    lumivane::core::pixels::FrameCache cache;
    std::atomic<bool> stop{false};
    seg::ResampleContext context{runtime::DataParallelPool::shared(), cache, files, {}, stop};
    auto grid = seg::build_segmentation_grid(files.series(), {spacing(), spacing(), spacing()});
    auto volume = seg::resample_series_to_grid(files.series(), *grid, context);
    const auto* data = reinterpret_cast<const std::uint8_t*>(volume->data());
    return std::vector<std::uint8_t>(data, data + volume->size() * 2);
  }();
  return bytes;
}

// Arguments: the level, the piece in KiB.
void gzip_pieces(benchmark::State& state) {
  const auto& bytes = voxel_bytes();
  const auto level = static_cast<int>(state.range(0));
  const auto piece_bytes = static_cast<std::size_t>(state.range(1)) << 10;
  double size = 0;
  for (auto _ : state) {
    seg::GzipPieceWriter file(level, UINT64_MAX, "", runtime::DataParallelPool::shared(),
                              piece_bytes);
    (void)file.add(bytes);
    size = static_cast<double>(file.finish()->size());
  }
  state.counters["file_bytes"] = size;
  state.counters["threads"] =
      static_cast<double>(runtime::DataParallelPool::shared().workers() + 1);
}

// The file as it was made before: one zlib stream at level 6 on one thread.
void deflate_one_stream(benchmark::State& state) {
  const auto& bytes = voxel_bytes();
  double size = 0;
  for (auto _ : state) {
    uLongf packed_size = compressBound(bytes.size());
    std::vector<std::uint8_t> packed(packed_size);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    size = static_cast<double>(z.total_out);
    deflateEnd(&z);
  }
  state.counters["file_bytes"] = size;
  state.counters["threads"] = 1;
}

// The pieces as gzip members of libdeflate's level 1, on every core, as they were made
// before igzip.
void libdeflate_pieces(benchmark::State& state) {
  const auto& bytes = voxel_bytes();
  constexpr std::size_t piece_bytes = seg::GzipPieceWriter::kPieceBytes;
  const std::size_t count = (bytes.size() + piece_bytes - 1) / piece_bytes;
  auto& pool = runtime::DataParallelPool::shared();
  double size = 0;
  for (auto _ : state) {
    std::vector<std::vector<std::uint8_t>> members(count);
    pool.parallel_for(count, [&](std::size_t i) {
      thread_local libdeflate_compressor* c = libdeflate_alloc_compressor(1);
      const std::size_t at = i * piece_bytes, n = std::min(piece_bytes, bytes.size() - at);
      members[i].resize(libdeflate_gzip_compress_bound(c, n));
      members[i].resize(libdeflate_gzip_compress(c, bytes.data() + at, n, members[i].data(),
                                                 members[i].size()));
    });
    size = 0;
    for (const auto& m : members) size += static_cast<double>(m.size());
  }
  state.counters["file_bytes"] = size;
  state.counters["threads"] = static_cast<double>(pool.workers() + 1);
}

// libdeflate's whole-buffer gzip on one thread, a peer of the pieces.
void libdeflate_gzip(benchmark::State& state, int level) {
  const auto& bytes = voxel_bytes();
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<std::uint8_t> packed(libdeflate_gzip_compress_bound(c, bytes.size()));
  double size = 0;
  for (auto _ : state) {
    size = static_cast<double>(
        libdeflate_gzip_compress(c, bytes.data(), bytes.size(), packed.data(), packed.size()));
  }
  libdeflate_free_compressor(c);
  state.counters["file_bytes"] = size;
  state.counters["threads"] = 1;
}

BENCHMARK_CAPTURE(resample, decoded_one_core, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, decoded_all_cores, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, files_one_core, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resample, files_all_cores, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(request, request_one_core, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(request, request_all_cores, true)->Unit(benchmark::kMillisecond);
BENCHMARK(gzip_pieces)
    ->ArgNames({"level", "piece_kib"})
    ->ArgsProduct({{0, 1, 2, 3}, {512}})
    ->ArgsProduct({{3}, {128, 256, 1024}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(libdeflate_pieces)->Name("libdeflate_pieces/level_1_all_cores")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libdeflate_gzip, libdeflate_level_1_one_core, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libdeflate_gzip, libdeflate_level_6_one_core, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(deflate_one_stream)
    ->Name("deflate_one_stream/level_6_one_core")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
