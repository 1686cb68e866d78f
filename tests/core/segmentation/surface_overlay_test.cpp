/*
 * Checks the path from a labelled voxel volume to what is sent out: closed coloured surfaces,
 * per-image overlays and structure measurements. The helpers at the top build small cubic volumes
 * from a labelling function and judge a mesh by its topology and signed volume, so most
 * expectations follow from geometry and not from stored output. The marching cubes table is
 * checked by itself first, then the meshes and the byte layout of their reply, then the overlays.
 * The last test ties two paths together by comparing measured image numbers with the images an
 * overlay covers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/files/little_endian.h"
#include "core/segmentation/label_overlay.h"
#include "core/segmentation/marching_cubes_table.h"
#include "core/segmentation/measurements.h"
#include "core/segmentation/surface_mesh.h"

namespace lumivane::core::segmentation {
namespace {

using ::lumivane::dicom::Instance;

// A label volume of n³ voxels on `affine`, labelled by `label_at(x, y, z)`.
LabelVolume volume_of(std::uint64_t n, const std::function<std::uint8_t(int, int, int)>& label_at,
                      GridAffine affine = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}) {
  LabelVolume v;
  // The labels lie with x running fastest, then y, then z, so voxel (1, 2, 3) of a 10³ volume is
  // at (3 * 10 + 2) * 10 + 1 = 321.
  v.grid = {affine, n, n, n};
  // The inverse is dereferenced unchecked, so a caller must pass an affine that can be inverted.
  // It has to belong to the same affine as the grid.
  v.inverse = *invert_grid_affine(affine);
  v.labels.resize(v.grid.voxels());
  for (std::uint64_t z = 0; z < n; ++z)
    for (std::uint64_t y = 0; y < n; ++y)
      for (std::uint64_t x = 0; x < n; ++x)
        v.labels[(z * n + y) * n + x] =
            label_at(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
  return v;
}

// Label 1 on the voxels of the box [lo, hi] (inclusive) on every axis.
std::function<std::uint8_t(int, int, int)> block(std::array<int, 3> lo, std::array<int, 3> hi) {
  // The corners are captured by value because the returned function outlives this call. A box with
  // lo above hi on some axis labels nothing.
  return [lo, hi](int x, int y, int z) -> std::uint8_t {
    const int p[3] = {x, y, z};
    for (int a = 0; a < 3; ++a)
      if (p[a] < lo[a] || p[a] > hi[a]) return 0;
    return 1;
  };
}

std::vector<SurfaceMesh> meshes_of(const LabelVolume& v, std::vector<SurfaceRequest> requests) {
  // The error text is read only when the expectation fails, since the streamed part is not
  // evaluated otherwise. After a failure the caller gets an empty list, so a test that expects no
  // meshes still fails through this check.
  auto meshes = build_structure_surfaces(v, requests);
  EXPECT_TRUE(meshes) << meshes.error().message;
  return meshes ? std::move(*meshes) : std::vector<SurfaceMesh>{};
}

// Closed: every edge in exactly two triangles, once in each direction, and
// V − E + F = 2 for one sphere-like part.
void expect_closed(const SurfaceMesh& mesh) {
  // Counts each triangle side under its direction of travel. Two neighbours with the same winding
  // cross their shared side in opposite directions, so a flipped triangle shows up as a count of 2
  // and a missing reverse.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
  const std::size_t vertices = mesh.positions.size() / 3;
  for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t a = mesh.indices[t + e], b = mesh.indices[t + (e + 1) % 3];
      // A fatal failure here leaves this helper but not the test that called it.
      ASSERT_LT(a, vertices);
      ++directed[{a, b}];
    }
  }
  for (const auto& [edge, count] : directed) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << "a border or reversed edge";
  }
  // Each edge has been entered once per direction, hence the half. A tetrahedron gives 4 vertices,
  // 12 directed entries and 4 triangles: 4 - 6 + 4 = 2. A vertex that no triangle uses would raise
  // the sum and fail too.
  const auto edges = static_cast<long>(directed.size() / 2);
  EXPECT_EQ(static_cast<long>(vertices) - edges + static_cast<long>(mesh.indices.size() / 3), 2);
}

// Σ A · (B × C) / 6 over the triangles: positive when they face outward.
double signed_volume(const SurfaceMesh& m) {
  // Each triangle adds the signed volume of the tetrahedron it forms with the origin. On a closed
  // mesh the parts outside the shape cancel, so the result does not depend on where the mesh lies;
  // on an open one it would.
  double sum = 0;
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    const float* a = &m.positions[3 * m.indices[t]];
    const float* b = &m.positions[3 * m.indices[t + 1]];
    const float* c = &m.positions[3 * m.indices[t + 2]];
    sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
           a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return sum / 6;
}

// Every row cuts exactly the edges whose corners lie on different sides, and each of its
// triangles faces away from the corners at or above the iso value.
TEST(MarchingCubesTable, EveryCaseCutsItsCrossingEdgesFacingOut) {
  int five_triangle_rows = 0;
  // Bit c of the index tells whether cube corner c is at or above the iso value, so the 256 rows
  // are all combinations of 8 corners.
  for (unsigned index = 0; index < 256; ++index) {
    const auto& row = kMarchingCubesTriangles[index];
    std::array<bool, 12> used{};
    int t = 0;
    // A negative entry ends a row early. The bound of 15 stops a row that holds five full
    // triangles.
    for (; t < 15 && row[t] >= 0; t += 3) {
      std::array<std::array<double, 3>, 3> p{};
      double facing = 0;
      for (int v = 0; v < 3; ++v) used[row[t + v]] = true;
      for (int v = 0; v < 3; ++v) {
        // The middle of the edge stands in for the real crossing point, which depends on the
        // corner values. The direction a triangle faces can be judged from it.
        const auto& edge = kCubeEdges[row[t + v]];
        for (int a = 0; a < 3; ++a)
          p[v][a] = (kCubeCorners[edge[0]][a] + kCubeCorners[edge[1]][a]) / 2.0;
      }
      const std::array<double, 3> u{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const std::array<double, 3> w{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      const std::array<double, 3> n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                    u[0] * w[1] - u[1] * w[0]};
      for (int v = 0; v < 3; ++v) {
        const auto& edge = kCubeEdges[row[t + v]];
        // Picks the end of the edge that is inside. This supposes that exactly one end is, which
        // the loop over the 12 edges below verifies for the same row.
        const unsigned inside = (index >> edge[0]) & 1 ? edge[0] : edge[1];
        // Sums the normal's dot product with the way from each vertex to its inside corner. A
        // negative total means the normal points away from the inside.
        for (int a = 0; a < 3; ++a) facing += n[a] * (kCubeCorners[inside][a] - p[v][a]);
      }
      EXPECT_LT(facing, 0) << "case " << index << " triangle " << t / 3;
    }
    five_triangle_rows += t == 15;
    for (unsigned e = 0; e < 12; ++e) {
      // The comparison works both ways: a crossing edge left out fails as surely as an uncrossed
      // edge that is used. Rows 0 and 255 cross nothing and must therefore be empty.
      const bool crosses = ((index >> kCubeEdges[e][0]) & 1) != ((index >> kCubeEdges[e][1]) & 1);
      EXPECT_EQ(used[e], crosses) << "case " << index << " edge " << e;
    }
  }
  EXPECT_EQ(five_triangle_rows, 32);
}

TEST(SurfaceMeshes, ShapesTooThinForTheBlurYieldNoMesh) {
  const struct {
    const char* name;
    std::array<int, 3> lo, hi;
  } cases[] = {
      {"one voxel", {4, 4, 4}, {4, 4, 4}},
      {"2 x 2 x 2", {4, 4, 4}, {5, 5, 5}},
      {"sheet one voxel thick", {1, 1, 4}, {8, 8, 4}},
      {"rod of 2 x 2", {1, 4, 4}, {8, 5, 5}},
  };
  // Blurring spreads such a small label so far that no part of it reaches the iso value. The 3 x 3
  // x 3 block of the next test is large enough to give a mesh.
  for (const auto& c : cases) {
    EXPECT_TRUE(meshes_of(volume_of(10, block(c.lo, c.hi)), {{1, 9, 9, 9}}).empty()) << c.name;
  }
  // Absent labels and background ask for nothing: the reply is the count 0 alone.
  const LabelVolume v = volume_of(10, block({3, 3, 3}, {5, 5, 5}));
  // Label 0 is the background and label 7 is on no voxel; both are skipped without an error.
  const auto none = meshes_of(v, {{0, 1, 2, 3}, {7, 1, 2, 3}});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(encode_mesh_reply(none), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(SurfaceMeshes, ClosedOutwardAndCappedAtTheVolumeEdge) {
  // The negative x step makes the determinant -2 * 1.5 * 3 = -9, so the mapping to patient space
  // turns triangles inside out unless their winding is reversed. The positive volume expected
  // below depends on that reversal.
  const GridAffine mirrored{{{-2, 0, 0, 5}, {0, 1.5, 0, -3}, {0, 0, 3, 7}}};
  const struct {
    const char* name;
    LabelVolume volume;
  } cases[] = {
      {"3 x 3 x 3 block", volume_of(10, block({3, 3, 3}, {5, 5, 5}))},
      {"touching the edge", volume_of(10, block({0, 2, 0}, {4, 9, 9}))},
      {"mirrored grid", volume_of(10, block({2, 2, 2}, {6, 7, 6}), mirrored)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto meshes = meshes_of(c.volume, {{1, 200, 100, 50}});
    ASSERT_EQ(meshes.size(), 1u);
    // For the block that reaches the volume's faces this means the surface is capped there and not
    // left open.
    expect_closed(meshes[0]);
    EXPECT_GT(signed_volume(meshes[0]), 0);
    // The normals point outward too: away from the structure's centre on average.
    double outward = 0, cx = 0, cy = 0, cz = 0;
    const std::size_t n = meshes[0].positions.size() / 3;
    for (std::size_t v = 0; v < n; ++v) {
      cx += meshes[0].positions[3 * v] / n;
      cy += meshes[0].positions[3 * v + 1] / n;
      cz += meshes[0].positions[3 * v + 2] / n;
    }
    for (std::size_t v = 0; v < n; ++v) {
      const float* p = &meshes[0].positions[3 * v];
      const float* q = &meshes[0].normals[3 * v];
      // Adds up, over the vertices, how far each normal points away from the mean vertex. One
      // vertex may point the other way; the sum may not.
      outward += (p[0] - cx) * q[0] + (p[1] - cy) * q[1] + (p[2] - cz) * q[2];
      EXPECT_NEAR(std::hypot(q[0], q[1], q[2]), 1.0, 1e-5);
    }
    EXPECT_GT(outward, 0);
  }
}

TEST(SurfaceMeshes, RequestsKeepTheirOrderAndColoursAndTheReplyItsLayout) {
  // Label 5 is a block of 4³ voxels and label 6 one of 5³, so a mix-up of the two would change the
  // geometry as well as the label.
  const LabelVolume v = volume_of(12, [](int x, int y, int z) -> std::uint8_t {
    if (x >= 1 && x <= 4 && y >= 1 && y <= 4 && z >= 1 && z <= 4) return 5;
    if (x >= 6 && x <= 10 && y >= 6 && y <= 10 && z >= 6 && z <= 10) return 6;
    return 0;
  });
  // Label 6 is asked for twice. Repeats are not merged: each request gets its own mesh, with the
  // same geometry in its own colours.
  const auto meshes = meshes_of(v, {{6, 0, 255, 0}, {5, 255, 0, 0}, {6, 1, 2, 3}});
  ASSERT_EQ(meshes.size(), 3u);
  EXPECT_EQ(meshes[0].label, 6);
  EXPECT_EQ(meshes[1].label, 5);
  EXPECT_EQ((std::array{meshes[2].red, meshes[2].green, meshes[2].blue}),
            (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(meshes[0].positions, meshes[2].positions);
  EXPECT_EQ(meshes[0].indices, meshes[2].indices);

  const std::vector<std::uint8_t> reply = encode_mesh_reply(meshes);
  ASSERT_EQ(files::get_u32(reply.data()), 3u);
  // The reply starts with a 4-byte count. Each mesh follows with 12 bytes of header, 12 bytes per
  // vertex of positions, 12 per vertex of normals and 4 per index.
  std::size_t at = 4;
  for (const SurfaceMesh& m : meshes) {
    ASSERT_LE(at + 12, reply.size());
    EXPECT_EQ(reply[at], m.label);
    EXPECT_EQ(reply[at + 1], m.red);
    const std::uint32_t vertices = files::get_u32(&reply[at + 4]);
    const std::uint32_t indices = files::get_u32(&reply[at + 8]);
    EXPECT_EQ(vertices, m.positions.size() / 3);
    EXPECT_EQ(files::get_f32(&reply[at + 12]), m.positions[0]);
    EXPECT_EQ(files::get_f32(&reply[at + 12 + 12 * vertices]), m.normals[0]);
    for (std::uint32_t i = 0; i < indices; ++i)
      EXPECT_LT(files::get_u32(&reply[at + 12 + 24 * vertices + 4 * i]), vertices);
    // With 100 vertices and 588 indices a mesh takes 12 + 2400 + 2352 = 4764 bytes. Ending exactly
    // at the reply's size shows that nothing trails the last mesh.
    at += 12 + 24 * std::size_t{vertices} + 4 * std::size_t{indices};
  }
  EXPECT_EQ(at, reply.size());
}

// A structure whose box would pass the working-memory limit is refused before its grids
// are allocated.
TEST(SurfaceMeshes, AStructureTooLargeIsRefusedWithASentence) {
  LabelVolume v;
  const std::uint64_t side = 330;  // (330 + 4)³ box voxels, just over the limit
  v.grid = {GridAffine{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, side, side, side};
  v.labels.assign(v.grid.voxels(), 0);
  // Two voxels in opposite corners stretch label 1's box over the whole volume, so the box decides
  // and not the number of labelled voxels.
  v.labels.front() = 1;
  v.labels.back() = 1;
  // Label 2 is a single voxel and is requested first. The refusal of label 1 still fails the whole
  // call, with no partial list.
  v.labels[1] = 2;
  auto meshes =
      build_structure_surfaces(v, std::vector<SurfaceRequest>{{2, 0, 0, 0}, {1, 0, 0, 0}});
  ASSERT_FALSE(meshes);
  EXPECT_EQ(meshes.error().kind, FailureKind::too_large);
  EXPECT_EQ(meshes.error().message, kStructureTooLarge);
}

Instance axial_image(std::uint32_t rows, std::uint32_t columns, std::array<double, 3> position,
                     double spacing = 1) {
  Instance image;
  image.rows = rows;
  image.columns = columns;
  // Columns advance along +x and rows along +y, and the position is the centre of the first pixel,
  // so pixel (row, column) lies at position + (column, row) * spacing.
  image.orientation = {1, 0, 0, 0, 1, 0};
  image.position = {position[0], position[1], position[2]};
  image.spacing = {spacing, spacing};
  return image;
}

std::vector<std::uint8_t> overlay_reply(const LabelVolume& v, const Instance& image,
                                        std::vector<std::uint8_t> labels) {
  return encode_overlay_reply(image.rows, image.columns,
                              render_segmentation_overlay(v, image, labels));
}

TEST(LabelOverlays, NothingToShowIsTheEightZeroBytes) {
  const LabelVolume v = volume_of(8, block({2, 2, 2}, {4, 4, 4}));
  const std::vector<std::uint8_t> zeros(8, 0);
  EXPECT_EQ(overlay_reply(v, axial_image(8, 8, {0, 0, 3}), {}), zeros);
  EXPECT_EQ(overlay_reply(v, axial_image(8, 8, {0, 0, 3}), {0, 9}), zeros);
  EXPECT_EQ(overlay_reply(v, axial_image(8, 8, {0, 0, 6}), {1}), zeros) << "a plane past it";
  Instance short_geometry = axial_image(8, 8, {0, 0, 3});
  // The spacing now holds one value where two are needed. An image with incomplete geometry gets
  // the empty reply and not an error.
  short_geometry.spacing = {1};
  EXPECT_EQ(overlay_reply(v, short_geometry, {1}), zeros);
}

TEST(LabelOverlays, ALabelNeedsMoreThanHalfTheWeight) {
  // Label 1 on x ≤ 3, label 2 on x ≥ 4, one plane z = 0 of a 8³ volume.
  const LabelVolume v =
      volume_of(8, [](int x, int, int) -> std::uint8_t { return x <= 3 ? 1 : 2; });
  const struct {
    const char* name;
    double x;  // of the one pixel's centre
    std::vector<std::uint8_t> labels;
    std::uint8_t expected;
  } cases[] = {
      {"well inside", 1.0, {1}, 1},
      {"exactly halfway", 3.5, {1}, 0},
      {"just past halfway", 3.4, {1}, 1},
      {"the other label wins there", 3.6, {1, 2}, 2},
      {"an unrequested label takes weight", 3.6, {1}, 0},
      {"half a voxel outside samples the edge", -0.5, {1}, 1},
      {"further out is nothing", -0.6, {1}, 0},
  };
  for (const auto& c : cases) {
    // With y = 2 and z = 0 on voxel centres, only x divides the weight. At 3.4 voxel 3 has 0.6 and
    // voxel 4 has 0.4, so label 1 shows; at 3.5 each has 0.5, which is not more than half.
    const auto overlay = render_segmentation_overlay(v, axial_image(1, 1, {c.x, 2, 0}), c.labels);
    EXPECT_EQ(overlay ? (*overlay)[0] : 0, c.expected) << c.name;
  }
}

// The bounds are made once and shared by every thread that renders from the volume.
TEST(LabelOverlays, BoundsAreComputedOncePerVolume) {
  const LabelVolume v = volume_of(16, block({3, 4, 5}, {9, 10, 11}));
  std::vector<const LabelBounds*> seen(8);
  std::vector<std::jthread> threads;
  // Each thread writes to its own slot, and the vector is not resized while they run, so the
  // captured references stay valid.
  for (auto& at : seen) threads.emplace_back([&v, &at] { at = &v.bounds(); });
  // Destroying the jthreads joins them, so every slot is written before it is read.
  threads.clear();
  for (const LabelBounds* b : seen) EXPECT_EQ(b, seen[0]);
  // A box is the lowest x, y, z and then the highest, both inclusive. A label on no voxel keeps an
  // inverted box, from the volume's size down to -1.
  EXPECT_EQ(v.bounds().boxes[1], (std::array<std::int32_t, 6>{3, 4, 5, 9, 10, 11}));
  EXPECT_EQ(v.bounds().boxes[2], (std::array<std::int32_t, 6>{16, 16, 16, -1, -1, -1}));
  const LabelVolume copy = v;
  EXPECT_NE(&copy.bounds(), &v.bounds());
}

// A 30 mm sphere's measured images are those its overlay covers, no more and no fewer,
// and its extent that of its voxels, whatever the grid's spacing and where the images lie
// against it.
TEST(LabelOverlays, MeasuredImagesAreTheImagesTheOverlayCovers) {
  struct Case {
    double grid, images, offset;  // grid and image spacing (mm), first image's z (mm)
  };
  for (const Case c :
       {Case{1.5, 2.5, 0}, Case{1.5, 2.5, 0.7}, Case{1.5, 2.5, 1.3}, Case{1.5, 1.25, 0.3},
        Case{1.5, 3, 0.4}, Case{1.5, 3, 1.9}, Case{3, 2.5, 0.2}, Case{0.8, 2.5, 1.1}}) {
    const double centre = 30.2, radius = 15;
    const auto n = static_cast<std::uint64_t>(60 / c.grid);
    const GridAffine affine{{{c.grid, 0, 0, 0}, {0, c.grid, 0, 0}, {0, 0, c.grid, 0}}};
    LabelVolume v = volume_of(
        n,
        [&](int x, int y, int z) -> std::uint8_t {
          const double d[3] = {x * c.grid - centre, y * c.grid - centre, z * c.grid - centre};
          return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= radius * radius ? 1 : 0;
        },
        affine);
    v.structures = {"liver"};
    ::lumivane::dicom::SeriesSummary series;
    std::vector<std::int64_t> covered;
    // Images are numbered from 1, hence k + 1 below.
    for (int k = 0; c.offset + k * c.images < 60; ++k) {
      Instance image = axial_image(120, 120, {0, 0, c.offset + k * c.images}, 0.5);
      series.instances.push_back(image);
      if (render_segmentation_overlay(v, image, std::vector<std::uint8_t>{1}))
        covered.push_back(k + 1);
    }
    const auto m = measure_structures(v, series, std::nullopt);
    ASSERT_FALSE(covered.empty());
    EXPECT_EQ(m[0].firstImage, covered.front()) << c.grid << " " << c.images << " " << c.offset;
    EXPECT_EQ(m[0].lastImage, covered.back()) << c.grid << " " << c.images << " " << c.offset;
    std::array<int, 3> lo{1 << 30, 1 << 30, 1 << 30}, hi{-1, -1, -1};
    for (std::uint64_t z = 0; z < n; ++z)
      for (std::uint64_t y = 0; y < n; ++y)
        for (std::uint64_t x = 0; x < n; ++x)
          if (v.labels[(z * n + y) * n + x]) {
            const int p[3] = {int(x), int(y), int(z)};
            for (int a = 0; a < 3; ++a)
              lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
          }
    // Extents count whole voxels, both ends included, and round to the nearest millimetre. On the
    // 0.8 mm grid the sphere spans voxels 20 to 56, so 37 * 0.8 = 29.6 becomes 30.
    for (int a = 0; a < 3; ++a)
      EXPECT_EQ(m[0].extentMm[a], std::floor((hi[a] - lo[a] + 1) * c.grid + 0.5))
          << a << " " << c.grid;
  }
}

}  // namespace
}  // namespace lumivane::core::segmentation
