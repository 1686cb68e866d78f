// Files parsed per second: our intake of a few hundred CT images of 512 × 512 pixels,
// beside DCMTK's own DcmFileFormat::loadFile of the same files and SHA-256 alone of the
// same bytes. The files are written into a temporary folder at start by
// make_ct_files.sh (DCMTK's dump2dcm) and removed at the end (ct_files.h).
//   intake_bench [COUNT] [benchmark options]      COUNT: number of files, default 300

// clang-format off
#include <dcmtk/config/osconfig.h>
// clang-format on
#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/intake/ct_files.h"
#include "core/dicom/dicom_reader.h"
#include "core/dicom/parse.h"

namespace {

struct File {
  std::string path;
  std::vector<std::uint8_t> bytes;
};

std::vector<File> g_files;

void BM_ParseDicomFile(benchmark::State& state) {
  for (auto _ : state) {
    for (const File& f : g_files) {
      auto parsed = lumivane::core::dicom::parse_dicom_file(f.bytes, "ct.dcm");
      if (!parsed) state.SkipWithError(parsed.error().c_str());
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_files.size()));
}

void BM_DcmtkLoadFile(benchmark::State& state) {
  for (auto _ : state) {
    for (const File& f : g_files) {
      DcmFileFormat file;
      if (file.loadFile(f.path.c_str()).bad()) state.SkipWithError("loadFile failed");
      benchmark::DoNotOptimize(file);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_files.size()));
}

void BM_Sha256(benchmark::State& state) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    for (const File& f : g_files) {
      SHA256(f.bytes.data(), f.bytes.size(), digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_files.size()));
}

BENCHMARK(BM_ParseDicomFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcmtkLoadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const lumivane::bench::CtFiles files(lumivane::bench::take_count_argument(argc, argv));
  if (!files.ok()) {
    std::fprintf(stderr, "intake_bench: could not make the CT files\n");
    return 1;
  }
  for (const auto& entry : std::filesystem::directory_iterator(files.folder())) {
    std::ifstream in(entry.path(), std::ios::binary);
    g_files.push_back({entry.path().string(), {std::istreambuf_iterator<char>(in), {}}});
  }
  // The same dictionary and silent logging for DCMTK's own loadFile.
  lumivane::core::dicom::prepare_dicom_reader();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
