// A 300-slice CT volume of 512 × 512 pixels built in parallel on the data-parallel pool
// (every slice decoded, as on a cold frame cache), beside four peers: the same build on
// one thread; the decoding of the same slices one after another on one thread into
// buffers that are used again (which stay in the processor's caches, while a build
// writes every decoded slice, kept by the frame cache, and the volume to fresh memory);
// the same decoding on every thread at once, the decoder's own scaling on this machine;
// and the bare writing of those bytes to fresh memory in parallel. Slices come as native
// little-endian files and as JPEG-LS, made at start by ../frames/make_frame_files.sh and
// kept in memory.
//   volume_bench [benchmark options]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/frames/frame_files.h"
#include "core/pixels/decoded_frame.h"
#include "core/pixels/frame_cache.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/volume/series_volume.h"

namespace {

constexpr int kSlices = 300;
const char* const kSyntaxes[] = {"explicit_le", "jpeg_ls"};
std::vector<std::vector<std::uint8_t>> g_files;

// Every slice's file holds the same pixels; each slice is its own image to the cache.
class SliceSource : public lumivane::core::pixels::ImageSource {
 public:
  explicit SliceSource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::optional<lumivane::dicom::Instance> find_instance(std::string_view uid) const override {
    lumivane::dicom::Instance instance;
    instance.sopUID = std::string(uid);
    instance.frames = 1;
    return instance;
  }
  std::optional<std::filesystem::path> resolve_instance_path(std::string_view uid) const override {
    return std::filesystem::path(std::string(uid));
  }
  std::expected<lumivane::core::files::ByteBuffer, std::string> read_file(
      const std::filesystem::path&) const override {
    return lumivane::core::files::ByteBuffer::copy_of(bytes_);
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

lumivane::dicom::SeriesSummary make_series() {
  lumivane::dicom::SeriesSummary series;
  for (int i = 0; i < kSlices; ++i) {
    lumivane::dicom::Instance instance;
    instance.sopUID = "1.2.826.0.1.3680043.10.543.9." + std::to_string(i);
    instance.modality = "CT";
    instance.rows = instance.columns = 512;
    instance.frames = 1;
    instance.orientation = {1, 0, 0, 0, 1, 0};
    instance.position = {-175, -175, 1.25 * i};
    instance.spacing = {0.683594, 0.683594};
    series.instances.push_back(instance);
  }
  series.frameCount = kSlices;
  return series;
}

void build_volumes(benchmark::State& state, lumivane::core::runtime::DataParallelPool& pool) {
  const SliceSource source(g_files[static_cast<std::size_t>(state.range(0))]);
  const lumivane::dicom::SeriesSummary series = make_series();
  for (auto _ : state) {
    lumivane::core::pixels::FrameCache cache;
    auto volume = lumivane::core::volume::build_series_volume(pool, cache, source, series, 0);
    if (!volume) {
      state.SkipWithError(volume.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(volume->voxels());
  }
  state.SetLabel(std::string(kSyntaxes[state.range(0)]) + ", " +
                 std::to_string(pool.workers() + 1) + " threads");
  state.SetItemsProcessed(state.iterations() * kSlices);
}

void BM_BuildVolumeInParallel(benchmark::State& state) {
  build_volumes(state, lumivane::core::runtime::DataParallelPool::shared());
}

void BM_BuildVolumeOnOneThread(benchmark::State& state) {
  lumivane::core::runtime::DataParallelPool caller_only(0);
  build_volumes(state, caller_only);
}

// The floor under a build of uncompressed slices: every slice's samples written to a
// fresh buffer that is kept (as the frame cache keeps them) and the volume's half floats
// to a fresh body, in parallel on the same pool, with nothing decoded or converted.
void BM_WriteFreshMemoryInParallel(benchmark::State& state) {
  constexpr std::size_t kSliceBytes = 2 * 512 * 512;
  auto& pool = lumivane::core::runtime::DataParallelPool::shared();
  for (auto _ : state) {
    std::vector<lumivane::core::files::ByteBuffer> slices(kSlices);
    lumivane::core::files::ByteBuffer body(lumivane::core::volume::kVolumeHeaderBytes +
                                           kSlices * kSliceBytes);
    pool.parallel_for(kSlices, [&](std::size_t k) {
      slices[k] = lumivane::core::files::ByteBuffer(kSliceBytes);
      std::fill(slices[k].begin(), slices[k].end(), std::uint8_t{1});
      std::uint8_t* out =
          body.data() + lumivane::core::volume::kVolumeHeaderBytes + k * kSliceBytes;
      std::fill(out, out + kSliceBytes, std::uint8_t{2});
    });
    benchmark::DoNotOptimize(body.data());
  }
  state.SetLabel(std::to_string(pool.workers() + 1) + " threads");
  state.SetItemsProcessed(state.iterations() * kSlices);
}

void BM_DecodeSlicesOnOneThread(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = g_files[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    for (int i = 0; i < kSlices; ++i) {
      auto image = lumivane::core::pixels::open_image(bytes);
      auto frame = image ? lumivane::core::pixels::decode_frame_pixels(*image->file, 0)
                         : std::unexpected(std::string("the file does not read"));
      if (!frame) {
        state.SkipWithError(frame.error().c_str());
        return;
      }
      auto values = lumivane::core::pixels::convert_samples_to_f32(*frame);
      benchmark::DoNotOptimize(values.data());
    }
  }
  state.SetLabel(kSyntaxes[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * kSlices);
}

// The decoder's own scaling on this machine: the same slices decoded on every thread of
// the pool at once, each thread's buffers used again by its allocator, with no frame
// cache and no volume. Against the one-thread decoding this is how far the processor
// lets the decoding alone scale; a build cannot do better.
void BM_DecodeSlicesOnEveryThread(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = g_files[static_cast<std::size_t>(state.range(0))];
  auto& pool = lumivane::core::runtime::DataParallelPool::shared();
  for (auto _ : state) {
    std::atomic<bool> failed = false;
    pool.parallel_for(kSlices, [&](std::size_t) {
      auto image = lumivane::core::pixels::open_image(bytes);
      auto frame = image ? lumivane::core::pixels::decode_frame_pixels(*image->file, 0)
                         : std::unexpected(std::string("the file does not read"));
      if (!frame) {
        failed = true;
        return;
      }
      auto values = lumivane::core::pixels::convert_samples_to_f32(*frame);
      benchmark::DoNotOptimize(values.data());
    });
    if (failed) {
      state.SkipWithError("a slice did not decode");
      return;
    }
  }
  state.SetLabel(std::string(kSyntaxes[state.range(0)]) + ", " +
                 std::to_string(pool.workers() + 1) + " threads");
  state.SetItemsProcessed(state.iterations() * kSlices);
}

}  // namespace

int main(int argc, char** argv) {
  auto files = lumivane::bench::make_frame_files(kSyntaxes);
  if (!files) {
    std::fprintf(stderr, "volume_bench: could not make the slice files\n");
    return 1;
  }
  g_files = std::move(*files);
  // The plain decoding runs first: once a build has freed its hundreds of megabytes, the
  // allocator may hand the decoding's buffers back to the system after each slice, and
  // it then pays for fresh pages too.
  const std::pair<const char*, void (*)(benchmark::State&)> runs[] = {
      {"DecodeSlicesOnOneThread", BM_DecodeSlicesOnOneThread},
      {"DecodeSlicesOnEveryThread", BM_DecodeSlicesOnEveryThread},
      {"BuildVolumeInParallel", BM_BuildVolumeInParallel},
      {"BuildVolumeOnOneThread", BM_BuildVolumeOnOneThread},
  };
  for (const auto& [name, run] : runs) {
    for (std::size_t i = 0; i < std::size(kSyntaxes); ++i) {
      benchmark::RegisterBenchmark(name, run)
          ->Arg(static_cast<std::int64_t>(i))
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("WriteFreshMemoryInParallel", BM_WriteFreshMemoryInParallel)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
