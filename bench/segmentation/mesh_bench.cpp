// The surface mesh of one structure: marching cubes alone (the mask, its blur and the
// shared-vertex extraction) and the whole mesh (smoothing, millimetres, normals). The
// label volume is the NIfTI-1 file in LUMIVANE_BENCH_LABELS, the structure label 1.
// compare_meshes_with_skimage.py makes the volume, runs this and scikit-image's
// marching_cubes on the same mask, and prints both.
//   LUMIVANE_BENCH_LABELS=FILE mesh_bench [benchmark options]

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/segmentation/nifti.h"
#include "core/segmentation/surface_mesh.h"

namespace {

namespace seg = lumivane::core::segmentation;

const seg::LabelVolume& volume() {
  static const seg::LabelVolume read = [] {
    std::ifstream in(std::getenv("LUMIVANE_BENCH_LABELS"), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    auto labels = seg::read_nifti_labels(bytes, {});
    if (!labels) std::abort();
    return std::move(*labels);
  }();
  return read;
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

BENCHMARK_MAIN();
