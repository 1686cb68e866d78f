#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <vector>

#include "core/segmentation/surface_mesh.h"

namespace lumivane::core::segmentation {
namespace {

using Point = std::array<double, 3>;

constexpr double kCentre = 8.5;

// A ball of radius 6 voxels about (8.5, 8.5, 8.5) in an 18³ volume on the identity grid,
// so that voxel and patient coordinates agree.
LabelVolume ball() {
  LabelVolume v;
  const GridAffine identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  v.grid = {identity, 18, 18, 18};
  v.inverse = *invert_grid_affine(identity);
  v.labels.resize(v.grid.voxels());
  for (int z = 0; z < 18; ++z)
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 18; ++x)
        v.labels[(z * 18 + y) * 18 + x] =
            std::hypot(x - kCentre, y - kCentre, z - kCentre) <= 6 ? 1 : 0;
  return v;
}

// The mean distance of the points from the ball's centre.
double mean_radius(const std::vector<Point>& points) {
  double sum = 0;
  for (const Point& p : points) sum += std::hypot(p[0] - kCentre, p[1] - kCentre, p[2] - kCentre);
  return sum / static_cast<double>(points.size());
}

// How rough the surface is: the mean distance of a vertex from the mean of the vertices
// it shares a triangle edge with.
double roughness(const std::vector<Point>& points,
                 const std::vector<std::array<std::uint32_t, 3>>& triangles) {
  std::vector<std::set<std::uint32_t>> around(points.size());
  for (const auto& t : triangles)
    for (int e = 0; e < 3; ++e) {
      around[t[e]].insert(t[(e + 1) % 3]);
      around[t[(e + 1) % 3]].insert(t[e]);
    }
  double sum = 0;
  for (std::size_t v = 0; v < points.size(); ++v) {
    Point mean{};
    for (std::uint32_t j : around[v])
      for (int a = 0; a < 3; ++a) mean[a] += points[j][a] / static_cast<double>(around[v].size());
    sum += std::hypot(points[v][0] - mean[0], points[v][1] - mean[1], points[v][2] - mean[2]);
  }
  return sum / static_cast<double>(points.size());
}

// The window is the upper half of a Hamming window of 33 points: numpy.hamming(33)[16:32].
TEST(SurfaceSmoothing, TheWindowIsTheUpperHalfOfAHammingWindow) {
  const double numpy_hamming[16] = {1.0,
                                    0.9911612289854861,
                                    0.9649845849551919,
                                    0.922476021659171,
                                    0.865269119345812,
                                    0.795562307189017,
                                    0.7160343788879413,
                                    0.6297415481274191,
                                    0.54,
                                    0.45025845187258107,
                                    0.36396562111205877,
                                    0.2844376928109832,
                                    0.21473088065418822,
                                    0.15752397834082915,
                                    0.11501541504480817,
                                    0.08883877101451404};
  const std::vector<double> w = hamming_window_table(15);
  ASSERT_EQ(w.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(w[i], numpy_hamming[i], 1e-15) << i;
}

// The filter Σ c_i · cos(i · arccos k) keeps the low frequencies (k near 1, where a
// surface's broad shape lies) and removes the high ones (the voxel staircase).
TEST(SurfaceSmoothing, TheFilterPassesItsBandAndStopsTheRest) {
  const std::array<double, 16> c = windowed_sinc_coefficients();
  const auto response = [&c](double k) {
    double f = 0;
    for (int i = 0; i < 16; ++i) f += c[i] * std::cos(i * std::acos(k));
    return f;
  };
  EXPECT_NEAR(response(0.96), 1, 0.001);
  for (double k : {1.0, 0.99, 0.98}) EXPECT_NEAR(response(k), 1, 0.003) << k;
  for (double k : {0.6, 0.5, 0.3, 0.0, -0.5, -1.0}) EXPECT_NEAR(response(k), 0, 0.005) << k;
}

// The smoothing rounds the staircase off without shrinking the ball: each vertex ends
// much nearer the middle of its neighbours, and the ball keeps the radius that marching
// cubes found.
TEST(SurfaceSmoothing, ABallIsSmoothedWithoutShrinking) {
  const LabelVolume v = ball();
  const auto raw = extract_label_surface(v, 1);
  ASSERT_TRUE(raw);
  const auto meshes = build_structure_surfaces(v, std::vector<SurfaceRequest>{{1, 1, 1, 1}});
  ASSERT_TRUE(meshes);
  ASSERT_EQ(meshes->size(), 1u);
  std::vector<Point> smoothed;
  for (std::size_t i = 0; i < (*meshes)[0].positions.size(); i += 3)
    smoothed.push_back(
        {(*meshes)[0].positions[i], (*meshes)[0].positions[i + 1], (*meshes)[0].positions[i + 2]});
  ASSERT_EQ(smoothed.size(), raw->vertices.size());
  EXPECT_LT(roughness(smoothed, raw->triangles), 0.5 * roughness(raw->vertices, raw->triangles));
  EXPECT_NEAR(mean_radius(smoothed), mean_radius(raw->vertices), 0.02 * mean_radius(raw->vertices));
}

// A surface with a hole (the triangles about one pole taken away): the vertices of the
// hole's rim keep their places while the rest of the surface is smoothed.
TEST(SurfaceSmoothing, AHolesRimStaysWhereMarchingCubesPutIt) {
  const auto closed = extract_label_surface(ball(), 1);
  ASSERT_TRUE(closed);
  LabelSurface open;
  open.vertices = closed->vertices;
  for (const auto& t : closed->triangles) {
    bool near_pole = false;
    for (std::uint32_t v : t) {
      const Point& p = open.vertices[v];
      near_pole = near_pole || std::hypot(p[0] - kCentre, p[1] - kCentre, p[2] - (kCentre + 6)) < 3;
    }
    if (!near_pole) open.triangles.push_back(t);
  }
  ASSERT_LT(open.triangles.size(), closed->triangles.size());
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  std::set<std::uint32_t> on_triangles;
  for (const auto& t : open.triangles)
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t a = t[e], b = t[(e + 1) % 3];
      ++edges[{std::min(a, b), std::max(a, b)}];
      on_triangles.insert(a);
    }
  std::set<std::uint32_t> rim;
  for (const auto& [edge, count] : edges)
    if (count == 1) rim.insert({edge.first, edge.second});
  ASSERT_GE(rim.size(), 8u);

  const std::vector<Point> smoothed = smooth_label_surface(open);
  ASSERT_EQ(smoothed.size(), open.vertices.size());
  std::size_t moved = 0, others = 0;
  for (std::uint32_t v : on_triangles) {
    if (rim.contains(v)) {
      EXPECT_EQ(smoothed[v], open.vertices[v]) << "rim vertex " << v;
      continue;
    }
    ++others;
    const Point& a = smoothed[v];
    const Point& b = open.vertices[v];
    moved += std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]) > 1e-3;
  }
  EXPECT_GT(moved, others * 9 / 10);
}

}  // namespace
}  // namespace lumivane::core::segmentation
