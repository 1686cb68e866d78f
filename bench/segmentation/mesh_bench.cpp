// The surface mesh of one structure: marching cubes alone (the mask, its blur and the
// shared-vertex extraction) and the whole mesh (smoothing, millimetres, normals). The
// label volume is the NIfTI-1 file in LUMIVANE_BENCH_LABELS, the structure label 1.
// compare_meshes_with_skimage.py makes the volume, runs this and scikit-image's
// marching_cubes on the same mask, and prints both.
//   LUMIVANE_BENCH_LABELS=FILE mesh_bench [benchmark options]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "core/segmentation/nifti.h"
#include "core/segmentation/surface_mesh.h"

namespace {

namespace seg = lumivane::core::segmentation;

// The volume read once in main, before any benchmark runs.
std::optional<seg::LabelVolume> loaded;

const seg::LabelVolume& volume() {
  return *loaded;
}

std::optional<seg::LabelVolume> read_volume(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  auto labels = seg::read_nifti_labels(bytes, {});
  if (!labels) return std::nullopt;
  return std::move(*labels);
}

void marching_cubes(benchmark::State& state) {
  std::size_t vertices = 0;
  for (auto _ : state) {
    auto surface = seg::extract_label_surface(volume(), 1);
    if (!surface) state.SkipWithError("refused");
    vertices = surface ? surface->vertices.size() : 0;
    benchmark::DoNotOptimize(surface);
  }
  state.counters["vertices"] = static_cast<double>(vertices);
}

void whole_mesh(benchmark::State& state) {
  const std::vector<seg::SurfaceRequest> request{{1, 255, 0, 0}};
  for (auto _ : state) {
    auto meshes = seg::build_structure_surfaces(volume(), request);
    if (!meshes || meshes->empty()) state.SkipWithError("no mesh");
    benchmark::DoNotOptimize(meshes);
  }
}

BENCHMARK(marching_cubes)
    ->Name("mesh/marching_cubes")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(whole_mesh)->Name("mesh/whole")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const char* path = std::getenv("LUMIVANE_BENCH_LABELS");
  if (path == nullptr || *path == '\0') {
    std::fprintf(stderr,
                 "mesh_bench: set LUMIVANE_BENCH_LABELS to a NIfTI-1 label volume "
                 "(compare_meshes_with_skimage.py makes one and runs this)\n");
    return 2;
  }
  loaded = read_volume(path);
  if (!loaded) {
    std::fprintf(stderr, "mesh_bench: %s is not a readable NIfTI-1 label volume\n", path);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
