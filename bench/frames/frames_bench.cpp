// Frames decoded per second, by transfer syntax: our decoding of one 512 × 512 CT slice
// (the file read and parsed, the frame decoded and its samples kept as the frame cache
// keeps them) beside GDCM's reading and decoding of the very same bytes, in the same run.
// Wall-clock time: a decoder may use threads of its own.
// The files are written into a temporary folder at start by make_frame_files.sh (DCMTK's
// and GDCM's own tools) and removed at the end.
//   frames_bench [benchmark options]

#include <benchmark/benchmark.h>
#include <gdcmImage.h>
#include <gdcmImageReader.h>
#include <gdcmTrace.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/frames/frame_files.h"
#include "core/dicom/dicom_reader.h"
#include "core/pixels/decoded_frame.h"
#include "core/pixels/frame_cache.h"

namespace {

const char* const kSyntaxes[] = {"explicit_le",   "big_endian",    "deflate", "rle",
                                 "jpeg_lossless", "jpeg_extended", "jpeg_ls", "jpeg_ls_near",
                                 "j2k",           "j2k_lossy"};

std::vector<std::vector<std::uint8_t>> g_files;

void BM_Ours(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = g_files[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    auto image = lumivane::core::pixels::open_image(bytes);
    if (!image) {
      state.SkipWithError("the file does not read");
      break;
    }
    auto frame = lumivane::core::pixels::decode_frame_pixels(*image->file, 0);
    if (!frame) {
      state.SkipWithError(frame.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(frame->samples.data());
  }
  state.SetLabel(kSyntaxes[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

void BM_Gdcm(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = g_files[static_cast<std::size_t>(state.range(0))];
  const std::string text(bytes.begin(), bytes.end());
  std::vector<char> buffer;
  for (auto _ : state) {
    std::istringstream in(text);
    gdcm::ImageReader reader;
    reader.SetStream(in);
    if (!reader.Read()) {
      state.SkipWithError("GDCM does not read the file");
      break;
    }
    const gdcm::Image& image = reader.GetImage();
    buffer.resize(image.GetBufferLength());
    if (!image.GetBuffer(buffer.data())) {
      state.SkipWithError("GDCM does not decode the frame");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetLabel(kSyntaxes[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  auto files = lumivane::bench::make_frame_files(kSyntaxes);
  if (!files) {
    std::fprintf(stderr, "frames_bench: could not make the frame files\n");
    return 1;
  }
  g_files = std::move(*files);
  lumivane::core::dicom::prepare_dicom_reader();
  gdcm::Trace::WarningOff();
  // Ours and GDCM's side by side, syntax by syntax.
  for (std::size_t i = 0; i < std::size(kSyntaxes); ++i) {
    const auto n = static_cast<std::int64_t>(i);
    benchmark::RegisterBenchmark("Ours", BM_Ours)
        ->Arg(n)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Gdcm", BM_Gdcm)
        ->Arg(n)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
