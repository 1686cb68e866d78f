/*
 * Turns one label after another into a triangle mesh and packs finished meshes into bytes. Around
 * each label a padded box is cut, blurred into a field, cut by marching cubes and smoothed, all in
 * box coordinates; only the last step adds the box origin and applies the affine. Each stage hands
 * its result to the next, and no state outlives a call. The geometry check runs once ahead of all
 * requests, because the final narrowing to floats relies on it.
 */
#include "core/segmentation/surface_mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "core/files/little_endian.h"
#include "core/segmentation/marching_cubes_table.h"
#include "protocol/geometry/vec3.h"

namespace lumivane::core::segmentation {

// Every point the meshes can reach (the grid, the two voxels of margin of their boxes and
// what the smoothing moves) must lie within 32-bit floats, in which the meshes are sent:
// a geometry past them would draw nothing but infinities.
std::expected<void, Failure> check_geometry_fits_floats(const SegmentationGrid& grid) {
  // A box runs from index -2 to at most nx + 1, so nx + 4 exceeds the largest index and leaves
  // room for smoothing. Adding absolute values makes the bound hold for affine entries of either
  // sign.
  const double sides[3] = {static_cast<double>(grid.nx) + 4, static_cast<double>(grid.ny) + 4,
                           static_cast<double>(grid.nz) + 4};
  for (const auto& row : grid.affine) {
    double reach = std::abs(row[3]);
    for (int col = 0; col < 3; ++col) reach += std::abs(row[col]) * sides[col];
    // The finite test is needed beside the comparison, since a NaN from the affine compares false
    // with the maximum and would otherwise pass.
    if (!std::isfinite(reach) || reach > std::numeric_limits<float>::max())
      return std::unexpected(Failure{FailureKind::invalid_data, std::string(kGeometryPastFloats)});
  }
  return {};
}

namespace {

using Point = std::array<double, 3>;
using MeshTriangle = std::array<std::uint32_t, 3>;

constexpr std::uint32_t kNoVertex = UINT32_MAX;
constexpr float kIso = 0.5f;

// A label's voxel box with two voxels of margin on every side, so that the blurred field
// falls below the iso value before the box ends and every surface closes.
struct LabelBox {
  std::array<std::int64_t, 3> origin{};
  std::uint64_t bx = 0, by = 0, bz = 0;
  std::uint64_t voxels() const { return bx * by * bz; }
  std::uint64_t at(std::uint64_t x, std::uint64_t y, std::uint64_t z) const {
    return (z * by + y) * bx + x;
  }
};

Failure structure_too_large() {
  return Failure{FailureKind::too_large, std::string(kStructureTooLarge)};
}

// None for an absent label; the too-large failure before anything is allocated.
std::expected<std::optional<LabelBox>, Failure> box_of(const LabelVolume& volume,
                                                       std::uint8_t label) {
  const LabelBounds& bounds = volume.bounds();
  if (!bounds.present(label)) return std::optional<LabelBox>();
  const auto& b = bounds.boxes[label];
  LabelBox box;
  // The bounds include both ends, so a side is last - first + 1 voxels plus 4 of margin. A label
  // only at index 7 gets origin 5 and side 5, covering 5 to 9.
  for (int a = 0; a < 3; ++a) box.origin[a] = std::int64_t{b[a]} - 2;
  box.bx = static_cast<std::uint64_t>(std::int64_t{b[3]} - b[0] + 5);
  box.by = static_cast<std::uint64_t>(std::int64_t{b[4]} - b[1] + 5);
  box.bz = static_cast<std::uint64_t>(std::int64_t{b[5]} - b[2] + 5);
  if (box.voxels() > kMaxSurfaceBoxVoxels) return std::unexpected(structure_too_large());
  return std::optional<LabelBox>(box);
}

// One 3-tap box pass along the axis whose neighbours lie `stride` apart and which holds
// `count` values; a neighbour beyond the box counts as zero. The values of one line
// along the axis start every `stride` apart within blocks of `stride · count`.
void blur_pass(const std::vector<float>& in, std::vector<float>& out, std::uint64_t stride,
               std::uint64_t count) {
  // For a box of 5 × 4 × 3 the y pass has stride 5 and count 4, so blocks of 20 values, one per z
  // layer. `in` and `out` must be different vectors, or values would be averaged with neighbours
  // already blurred.
  const std::uint64_t block = stride * count;
  for (std::uint64_t base = 0; base < in.size(); base += block) {
    for (std::uint64_t p = 0; p < count; ++p) {
      const float* here = &in[base + p * stride];
      const float* previous = p > 0 ? here - stride : nullptr;
      const float* next = p + 1 < count ? here + stride : nullptr;
      float* to = &out[base + p * stride];
      for (std::uint64_t i = 0; i < stride; ++i) {
        to[i] = (((previous ? previous[i] : 0.0f) + here[i]) + (next ? next[i] : 0.0f)) / 3.0f;
      }
    }
  }
}

// The share of the label's voxels in each box voxel's 3 × 3 × 3 neighbourhood.
std::vector<float> label_field(const LabelVolume& volume, std::uint8_t label, const LabelBox& box) {
  std::vector<float> mask(box.voxels(), 0.0f), buffer(box.voxels(), 0.0f);
  const std::array<std::uint64_t, 3> size{volume.grid.nx, volume.grid.ny, volume.grid.nz};
  for (std::uint64_t z = 0; z < box.bz; ++z) {
    const std::int64_t vz = box.origin[2] + static_cast<std::int64_t>(z);
    // Margin voxels outside the volume stay zero, so a structure cut off by the volume's edge
    // still gets a closing wall there.
    if (vz < 0 || static_cast<std::uint64_t>(vz) >= size[2]) continue;
    for (std::uint64_t y = 0; y < box.by; ++y) {
      const std::int64_t vy = box.origin[1] + static_cast<std::int64_t>(y);
      if (vy < 0 || static_cast<std::uint64_t>(vy) >= size[1]) continue;
      for (std::uint64_t x = 0; x < box.bx; ++x) {
        const std::int64_t vx = box.origin[0] + static_cast<std::int64_t>(x);
        if (vx < 0 || static_cast<std::uint64_t>(vx) >= size[0]) continue;
        const std::uint64_t at =
            (static_cast<std::uint64_t>(vz) * size[1] + static_cast<std::uint64_t>(vy)) * size[0] +
            static_cast<std::uint64_t>(vx);
        if (volume.labels[at] == label) mask[box.at(x, y, z)] = 1.0f;
      }
    }
  }
  // Three one-dimensional means in a row equal the 3 × 3 × 3 mean. The two arrays take turns as
  // source and target, so the result ends in `buffer`. A label of one lone voxel reaches only 1/27
  // ≈ 0.04, stays below 0.5 and yields no triangle.
  blur_pass(mask, buffer, 1, box.bx);
  blur_pass(buffer, mask, box.bx, box.by);
  blur_pass(mask, buffer, box.bx * box.by, box.bz);
  return buffer;
}

// Marching cubes at 0.5 over every cell of the box, z outermost, x innermost. A vertex
// is made the first time its grid edge is cut and shared by every later cell on that
// edge; the edges of the two grid layers of the current cells are kept in small tables.
std::expected<LabelSurface, Failure> march(const std::vector<float>& field, const LabelBox& box) {
  LabelSurface out;
  if (box.bx < 2 || box.by < 2 || box.bz < 2) return out;
  const std::uint64_t layer = box.bx * box.by;
  // Vertex numbers of the x and y edges in the lower and upper layer, and of the z edges
  // between them, by the edge's lower grid point within its layer.
  std::vector<std::uint32_t> x_low(layer, kNoVertex), y_low(layer, kNoVertex),
      x_high(layer, kNoVertex), y_high(layer, kNoVertex), z_edges(layer, kNoVertex);
  for (std::uint64_t z = 0; z + 1 < box.bz; ++z) {
    // Going up one cell layer, the old upper edges become the lower ones and keep their vertices.
    // The other tables are emptied, as numbers left from the layer below would tie new triangles
    // to old points.
    if (z > 0) {
      std::swap(x_low, x_high);
      std::swap(y_low, y_high);
      std::fill(x_high.begin(), x_high.end(), kNoVertex);
      std::fill(y_high.begin(), y_high.end(), kNoVertex);
      std::fill(z_edges.begin(), z_edges.end(), kNoVertex);
    }
    for (std::uint64_t y = 0; y + 1 < box.by; ++y) {
      for (std::uint64_t x = 0; x + 1 < box.bx; ++x) {
        std::array<float, 8> f{};
        unsigned index = 0;
        for (unsigned k = 0; k < 8; ++k) {
          const auto& d = kCubeCorners[k];
          f[k] = field[box.at(x + d[0], y + d[1], z + d[2])];
          // Field values are multiples of 1/27, so a corner counts as inside when at least 14
          // voxels of its neighbourhood carry the label (14/27 ≈ 0.52, 13/27 ≈ 0.48).
          if (f[k] >= kIso) index |= 1u << k;
        }
        if (index == 0 || index == 255) continue;
        const auto& row = kMarchingCubesTriangles[index];
        for (int t = 0; t < 15 && row[t] >= 0; t += 3) {
          MeshTriangle triangle{};
          for (int v = 0; v < 3; ++v) {
            const auto edge = static_cast<std::size_t>(row[t + v]);
            const unsigned a = kCubeEdges[edge][0], b = kCubeEdges[edge][1];
            const auto& da = kCubeCorners[a];
            const auto& db = kCubeCorners[b];
            // Edges are filed under corner a. Parallel x or y edges must therefore name the same
            // end first in kCubeEdges, or two cells would look for their shared edge under
            // different points and make its vertex twice.
            const std::uint64_t in_layer = (y + da[1]) * box.bx + (x + da[0]);
            std::uint32_t* slot = nullptr;
            if (da[2] != db[2]) {
              slot = &z_edges[in_layer];
            } else if (da[0] != db[0]) {
              slot = da[2] ? &x_high[in_layer] : &x_low[in_layer];
            } else {
              slot = da[2] ? &y_high[in_layer] : &y_low[in_layer];
            }
            if (*slot == kNoVertex) {
              if (out.vertices.size() >= kMaxSurfaceVertices)
                return std::unexpected(structure_too_large());
              const double fa = f[a], fb = f[b];
              // A cut edge has one end at or above 0.5 and one below, so the divisor is not zero
              // and s lies in 0..1. At a large flat side the field falls from 2/3 to 1/3, which
              // gives s = 0.5: the vertex sits halfway between the last inside and the first
              // outside voxel.
              const double s = (0.5 - fa) / (fb - fa);
              Point p{};
              for (int axis = 0; axis < 3; ++axis) {
                const double cell = axis == 0   ? static_cast<double>(x)
                                    : axis == 1 ? static_cast<double>(y)
                                                : static_cast<double>(z);
                const double pa = cell + da[axis], pb = cell + db[axis];
                p[axis] = pa + s * (pb - pa);
              }
              *slot = static_cast<std::uint32_t>(out.vertices.size());
              out.vertices.push_back(p);
            }
            triangle[v] = *slot;
          }
          out.triangles.push_back(triangle);
        }
      }
    }
  }
  return out;
}

// Per vertex its neighbour entries (repeats kept) in the order the triangles add them,
// and whether it lies on a border edge (one triangle only).
struct Neighbourhoods {
  std::vector<std::uint32_t> start;  // vertex v's entries: [start[v], start[v + 1])
  std::vector<std::uint32_t> entries;
  std::vector<std::uint8_t> boundary;
};

Neighbourhoods neighbourhoods(const LabelSurface& surface) {
  const std::size_t triangles = surface.triangles.size();
  const std::size_t vertices = surface.vertices.size();
  // Every triangle edge with its key; sorted, the runs of one key are the edge's
  // triangles, in triangle order.
  struct Use {
    std::uint64_t key;
    std::uint32_t triangle;
  };
  std::vector<Use> uses;
  uses.reserve(3 * triangles);
  // The smaller vertex goes into the high half, so both directions of an edge give one key: 7 to 3
  // and 3 to 7 are both (3 << 32) | 7.
  const auto edge_key = [](std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
  };
  for (std::uint32_t t = 0; t < triangles; ++t) {
    const MeshTriangle& tri = surface.triangles[t];
    for (int e = 0; e < 3; ++e) uses.push_back({edge_key(tri[e], tri[(e + 1) % 3]), t});
  }
  std::sort(uses.begin(), uses.end(), [](const Use& l, const Use& r) {
    return l.key != r.key ? l.key < r.key : l.triangle < r.triangle;
  });
  const auto edge_run = [&uses](std::uint64_t key) {
    const auto first = std::lower_bound(uses.begin(), uses.end(), key,
                                        [](const Use& u, std::uint64_t k) { return u.key < k; });
    std::size_t count = 0;
    for (auto it = first; it != uses.end() && it->key == key; ++it) ++count;
    return std::pair{count, first->triangle};  // the edge's lowest triangle
  };

  Neighbourhoods out;
  out.boundary.assign(vertices, 0);
  std::vector<std::uint32_t> count(vertices + 1, 0);
  // Two passes over the same rule: the first counts, the second fills.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::uint32_t> fill;
    if (pass == 1) {
      out.start.assign(vertices + 1, 0);
      // Running sums turn counts into ranges: counts 2, 3, 1 give starts 0, 2, 5, 6. `fill` then
      // holds each vertex's next free place.
      for (std::size_t v = 0; v < vertices; ++v) out.start[v + 1] = out.start[v] + count[v];
      out.entries.assign(out.start[vertices], 0);
      fill.assign(out.start.begin(), out.start.end() - 1);
    }
    const auto add = [&](std::uint32_t a, std::uint32_t b) {
      if (pass == 0) {
        ++count[a];
        ++count[b];
      } else {
        out.entries[fill[a]++] = b;
        out.entries[fill[b]++] = a;
      }
    };
    for (std::uint32_t t = 0; t < triangles; ++t) {
      const MeshTriangle& tri = surface.triangles[t];
      for (int e = 0; e < 3; ++e) {
        const std::uint32_t a = tri[e], b = tri[(e + 1) % 3];
        const auto [on_edge, lowest] = edge_run(edge_key(a, b));
        // An edge between two triangles is met twice but added only from the lower one, so each
        // end weighs once in the other's average. An edge shared by three or more is added from
        // each triangle, and its ends weigh that many times.
        if (on_edge == 1) {
          out.boundary[a] = out.boundary[b] = 1;
          add(a, b);
        } else if (on_edge == 2) {
          if (lowest == t) add(a, b);
        } else {
          add(a, b);
        }
      }
    }
  }
  return out;
}

// The windowed-sinc coefficients c_0..c_15 for the pass band at 0.96 (Taubin, Zhang and
// Golub), with σ found by Newton's method.
std::array<double, 16> sinc_coefficients() {
  constexpr int n = 15;
  const std::vector<double> w = hamming_window_table(n);
  const double k_pb = 0.96;
  const double theta = std::acos(k_pb);
  std::array<double, n + 1> chebyshev{};
  for (int i = 0; i <= n; ++i) chebyshev[i] = std::cos(i * std::acos(k_pb));
  std::array<double, n + 1> c{};
  double sigma = 0;
  for (int iteration = 0; iteration < 500; ++iteration) {
    // c[0] has its own formula because the general one divides by i.
    c[0] = w[0] * (theta + sigma) / std::numbers::pi;
    for (int i = 1; i <= n; ++i)
      c[i] = 2 * w[i] * std::sin(i * (theta + sigma)) / (i * std::numbers::pi);
    std::array<double, n + 1> d{};
    d[n] = d[n - 1] = 0;
    d[n - 2] = 2 * (n - 1) * c[n - 1];
    for (int i = n - 3; i >= 0; --i) d[i] = d[i + 2] + 2 * (i + 1) * c[i + 1];
    double f = 0, fd = 0;
    for (int i = 0; i <= n; ++i) {
      f += c[i] * chebyshev[i];
      fd += d[i] * chebyshev[i];
    }
    // Tested before sigma moves, so the coefficients returned here are those whose response was
    // just measured.
    if (std::abs(f - 1) < 0.001) break;
    sigma -= (f - 1) / fd;
  }
  return c;
}

// 15 windowed-sinc passes in voxel units; border vertices keep their places.
std::vector<Point> smooth(const LabelSurface& surface, const Neighbourhoods& hood) {
  const std::size_t vertices = surface.vertices.size();
  const std::array<double, 16> c = sinc_coefficients();
  // x0 and x1 hold the last two terms of the Chebyshev recurrence, x2 receives the next one and x3
  // sums the terms weighted by c.
  std::vector<Point> x0 = surface.vertices, x1 = x0, x2 = x0, x3(vertices);
  // The vertex minus the mean of its neighbours: 2 with neighbours 0 and 1 gives 1.5. Repeated
  // entries count repeatedly in both the sum and n.
  const auto laplace = [&hood](const std::vector<Point>& x, std::size_t v) {
    Point d{};
    const std::uint32_t first = hood.start[v], last = hood.start[v + 1];
    const double n = static_cast<double>(last - first);
    for (std::uint32_t e = first; e < last; ++e) {
      const Point& other = x[hood.entries[e]];
      for (int a = 0; a < 3; ++a) d[a] += (x[v][a] - other[a]) / n;
    }
    return d;
  };
  const auto has_neighbours = [&hood](std::size_t v) { return hood.start[v + 1] > hood.start[v]; };
  for (std::size_t v = 0; v < vertices; ++v) {
    if (has_neighbours(v)) {
      const Point d = laplace(x0, v);
      for (int a = 0; a < 3; ++a) x1[v][a] = x0[v][a] - 0.5 * d[a];
    }
    // Border vertices are fixed in the sum only; x1 and x2 still move them, and their neighbours
    // are averaged with those moved places.
    for (int a = 0; a < 3; ++a)
      x3[v][a] = hood.boundary[v] ? x0[v][a] : c[0] * x0[v][a] + c[1] * x1[v][a];
  }
  for (int k = 2; k <= 15; ++k) {
    for (std::size_t v = 0; v < vertices; ++v) {
      if (!has_neighbours(v)) continue;
      const Point d = laplace(x1, v);
      // The Chebyshev step, twice the averaged x1 less x0: 2 · (x1 - d / 2) - x0. It reads only x0
      // and x1, so the order of the vertices does not matter.
      for (int a = 0; a < 3; ++a) x2[v][a] = (x1[v][a] - x0[v][a]) + x1[v][a] - d[a];
      if (!hood.boundary[v]) {
        for (int a = 0; a < 3; ++a) x3[v][a] = x3[v][a] + c[k] * x2[v][a];
      }
    }
    std::swap(x0, x1);  // x0 takes x1
    std::swap(x1, x2);  // x1 takes x2; the old x0 becomes the next x2
  }
  return x3;
}

Point difference(const Point& a, const Point& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The order of steps is fixed: positions go to millimetres first, because an affine that mirrors
// an axis reverses the winding; then the winding is settled; then the normals are taken from it.
SurfaceMesh finish(std::vector<Point> points, std::vector<MeshTriangle> triangles,
                   const LabelBox& box, const GridAffine& m, const SurfaceRequest& request) {
  for (Point& p : points) {
    const Point q{p[0] + static_cast<double>(box.origin[0]),
                  p[1] + static_cast<double>(box.origin[1]),
                  p[2] + static_cast<double>(box.origin[2])};
    for (int r = 0; r < 3; ++r) p[r] = m[r][0] * q[0] + m[r][1] * q[1] + m[r][2] * q[2] + m[r][3];
  }
  // For a closed surface the sum is six times its volume, positive when the triangles face
  // outward; the triangle (1,0,0), (0,1,0), (0,0,1) adds 1. One sign decides for the whole mesh,
  // so the triangles must already be wound alike.
  double signed_volume = 0;
  for (const MeshTriangle& t : triangles)
    signed_volume += geometry::dot(points[t[0]], geometry::cross(points[t[1]], points[t[2]]));
  if (signed_volume < 0) {
    for (MeshTriangle& t : triangles) std::swap(t[1], t[2]);
  }
  std::vector<Point> normals(points.size(), Point{});
  for (const MeshTriangle& t : triangles) {
    Point n = geometry::cross(difference(points[t[1]], points[t[0]]),
                              difference(points[t[2]], points[t[0]]));
    const double squared = geometry::dot(n, n);
    // A triangle without area has no direction; dividing by its zero length would put NaN into the
    // normals of its three vertices.
    if (squared > 0) {
      const double length = std::sqrt(squared);
      for (double& value : n) value /= length;
    } else {
      n = {};
    }
    for (const std::uint32_t v : t) {
      for (int a = 0; a < 3; ++a) normals[v][a] += n[a];
    }
  }
  SurfaceMesh mesh{request.label, request.red, request.green, request.blue, {}, {}, {}};
  mesh.positions.reserve(3 * points.size());
  mesh.normals.reserve(3 * points.size());
  for (std::size_t v = 0; v < points.size(); ++v) {
    Point n = normals[v];
    const double squared = geometry::dot(n, n);
    if (squared > 0) {
      const double length = std::sqrt(squared);
      for (double& value : n) value /= length;
    }
    for (int a = 0; a < 3; ++a) {
      mesh.positions.push_back(static_cast<float>(points[v][a]));
      mesh.normals.push_back(static_cast<float>(n[a]));
    }
  }
  mesh.indices.reserve(3 * triangles.size());
  for (const MeshTriangle& t : triangles)
    mesh.indices.insert(mesh.indices.end(), t.begin(), t.end());
  return mesh;
}

// The unsmoothed surface in box coordinates, with its box; none for an absent label.
std::expected<std::optional<std::pair<LabelSurface, LabelBox>>, Failure> surface_in_box(
    const LabelVolume& volume, std::uint8_t label) {
  auto box = box_of(volume, label);
  if (!box) return std::unexpected(std::move(box.error()));
  if (!*box) return std::nullopt;
  // The field is a temporary freed at the end of this statement, so its up to 128 MiB (2^25
  // floats) are gone before smoothing takes its own memory.
  auto surface = march(label_field(volume, label, **box), **box);
  if (!surface) return std::unexpected(std::move(surface.error()));
  return std::pair{std::move(*surface), **box};
}

}  // namespace

// The weights fall from 1 at i = 0 to about 0.089 at i = 15 for n = 15, which damps the ripple of
// a sinc series cut short.
std::vector<double> hamming_window_table(unsigned n) {
  std::vector<double> w(n + 1);
  for (unsigned i = 0; i <= n; ++i) w[i] = 0.54 + 0.46 * std::cos(i * std::numbers::pi / (n + 1));
  return w;
}

std::array<double, 16> windowed_sinc_coefficients() {
  return sinc_coefficients();
}

std::vector<std::array<double, 3>> smooth_label_surface(const LabelSurface& surface) {
  return smooth(surface, neighbourhoods(surface));
}

std::expected<LabelSurface, Failure> extract_label_surface(const LabelVolume& volume,
                                                           std::uint8_t label) {
  auto found = surface_in_box(volume, label);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return LabelSurface{};
  auto& [surface, box] = **found;
  for (Point& p : surface.vertices) {
    for (int a = 0; a < 3; ++a) p[a] += static_cast<double>(box.origin[a]);
  }
  return std::move(surface);
}

std::expected<std::vector<SurfaceMesh>, Failure> build_structure_surfaces(
    const LabelVolume& volume, std::span<const SurfaceRequest> requests) {
  if (auto fits = check_geometry_fits_floats(volume.grid); !fits)
    return std::unexpected(std::move(fits.error()));
  std::vector<SurfaceMesh> meshes;
  for (const SurfaceRequest& request : requests) {
    auto found = surface_in_box(volume, request.label);
    if (!found) return std::unexpected(std::move(found.error()));
    // Absent labels and those too small for a triangle are skipped, so a mesh's place in the
    // result need not be its request's.
    if (!*found || (*found)->first.triangles.empty()) continue;
    auto& [surface, box] = **found;
    // The neighbour lists are built from the triangles, so smoothing must come before these are
    // moved out below.
    std::vector<Point> smoothed = smooth(surface, neighbourhoods(surface));
    meshes.push_back(finish(std::move(smoothed), std::move(surface.triangles), box,
                            volume.grid.affine, request));
  }
  return meshes;
}

std::uint8_t* write_mesh_count(std::uint8_t* at, std::uint32_t count) {
  files::put_u32(at, count);
  return at + 4;
}

// 12 is the four label and colour bytes plus two u32 counts. The normals are as long as the
// positions, hence the factor 2: V = 3 and I = 3 take 12 + 4 · (2 · 9 + 3) = 96 bytes.
std::uint64_t mesh_block_bytes(const SurfaceMesh& mesh) {
  return 12 + 4 * (2 * std::uint64_t{mesh.positions.size()} + mesh.indices.size());
}

// The caller must have set aside mesh_block_bytes(mesh) bytes at `at`. The mesh's own label and
// colour are not read, so one mesh can be written again under others.
std::uint8_t* write_mesh_block(std::uint8_t* at, const SurfaceMesh& mesh,
                               const SurfaceRequest& as) {
  const auto u32 = [&at](std::uint32_t v) { at = write_mesh_count(at, v); };
  *at++ = as.label;
  *at++ = as.red;
  *at++ = as.green;
  *at++ = as.blue;
  u32(static_cast<std::uint32_t>(mesh.positions.size() / 3));
  u32(static_cast<std::uint32_t>(mesh.indices.size()));
  for (const float v : mesh.positions) u32(std::bit_cast<std::uint32_t>(v));
  for (const float v : mesh.normals) u32(std::bit_cast<std::uint32_t>(v));
  for (const std::uint32_t v : mesh.indices) u32(v);
  return at;
}

std::vector<std::uint8_t> encode_mesh_reply(std::span<const SurfaceMesh> meshes) {
  // Sized exactly before writing, as the writers only advance a pointer. No meshes give just the
  // zero count in four bytes; one mesh of a single triangle gives 4 + 96 = 100.
  std::uint64_t size = 4;
  for (const SurfaceMesh& m : meshes) size += mesh_block_bytes(m);
  std::vector<std::uint8_t> out(size);
  std::uint8_t* at = write_mesh_count(out.data(), static_cast<std::uint32_t>(meshes.size()));
  for (const SurfaceMesh& m : meshes)
    at = write_mesh_block(at, m, {m.label, m.red, m.green, m.blue});
  return out;
}

}  // namespace lumivane::core::segmentation
