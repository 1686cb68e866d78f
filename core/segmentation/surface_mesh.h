#pragma once

// Surface meshes of the structures of a label volume, for the 3D view: per requested
// label, its voxels (in their box plus two voxels of margin) are blurred by a 3 × 3 × 3
// box filter, the 0.5 iso-surface is found by marching cubes with shared vertices,
// smoothed in voxel space by a windowed-sinc filter (15 passes), mapped to patient
// millimetres, turned outward and given per-vertex normals. A pure computation.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/segmentation/nifti.h"

namespace lumivane::core::segmentation {

struct SurfaceRequest {
  std::uint8_t label = 0;
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const SurfaceRequest&, const SurfaceRequest&) = default;
};

struct SurfaceMesh {
  std::uint8_t label = 0;
  std::uint8_t red = 0, green = 0, blue = 0;
  std::vector<float> positions;        // x, y, z per vertex, patient millimetres
  std::vector<float> normals;          // unit length, or zero where the triangles cancel
  std::vector<std::uint32_t> indices;  // three per triangle, outward by the right hand
};

// What one mesh may take: its box (8 bytes per box voxel) and its vertices (about 300
// bytes each while it is smoothed). A structure past either is refused with
// `kStructureTooLarge` rather than built.
inline constexpr std::uint64_t kMaxSurfaceBoxVoxels = std::uint64_t{1} << 25;
inline constexpr std::uint64_t kMaxSurfaceVertices = std::uint64_t{1} << 21;
inline constexpr std::string_view kStructureTooLarge =
    "This structure is too large to show as a 3D surface.";

// The meshes are sent in 32-bit floats: a geometry that they cannot carry over the grid.
inline constexpr std::string_view kGeometryPastFloats =
    "The segmentation has an unsupported data type.";
// Fails with it for such a grid. A label overlay of the same file is refused the same way,
// so that one file has one answer.
std::expected<void, Failure> check_geometry_fits_floats(const SegmentationGrid& grid);

// One mesh per request whose label is present and yields a triangle, in request order
// (a label asked twice gives two meshes). Reads `volume` only. Fails, of the too-large
// kind, on the first request whose structure passes the limits above, and with
// `kGeometryPastFloats` before any.
std::expected<std::vector<SurfaceMesh>, Failure> build_structure_surfaces(
    const LabelVolume& volume, std::span<const SurfaceRequest> requests);

// The route's answer: the mesh count (u32), then per mesh its label and colour bytes,
// vertex count V and index count I (u32), V positions and V normals (3 × f32 each) and
// I indices (u32); little-endian, no padding.
std::vector<std::uint8_t> encode_mesh_reply(std::span<const SurfaceMesh> meshes);
// Its parts: the count, and one mesh's block (12 + 24 · V + 4 · I bytes) in the label and
// colour of `as`, each written at `at`, answering the byte after it.
std::uint8_t* write_mesh_count(std::uint8_t* at, std::uint32_t count);
std::uint64_t mesh_block_bytes(const SurfaceMesh& mesh);
std::uint8_t* write_mesh_block(std::uint8_t* at, const SurfaceMesh& mesh, const SurfaceRequest& as);

// w_i = 0.54 + 0.46 · cos(i · π / (n + 1)) for i = 0..n.
std::vector<double> hamming_window_table(unsigned n);

// The smoothing's filter: c_0..c_15 of Σ c_i · T_i(k) over the Chebyshev polynomials T_i,
// the windowed sinc whose response is 1 (within 0.001) at the pass-band point k = 0.96.
std::array<double, 16> windowed_sinc_coefficients();

// The marching-cubes surface of one label before smoothing, in voxel index coordinates
// of the volume (box coordinates plus the box origin); empty when the label is absent or
// yields no triangle. For comparison with other marching-cubes code.
struct LabelSurface {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};
std::expected<LabelSurface, Failure> extract_label_surface(const LabelVolume& volume,
                                                           std::uint8_t label);

// `surface`'s vertices after the meshes' smoothing, in its own coordinates: the vertices
// on a border edge (a hole's rim) stay where they are. For tests of the smoothing.
std::vector<std::array<double, 3>> smooth_label_surface(const LabelSurface& surface);

}  // namespace lumivane::core::segmentation
