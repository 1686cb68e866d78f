// Reads arbitrary bytes as a NIfTI-1 label file from a segmentation service, a restored
// backup or a share (gzip-compressed or not), then makes from what it reads what the
// anatomy route serves: an overlay on an image laid along the grid's middle slice and the
// surface meshes of the first two labels. No overlay is larger than its image, and no mesh
// holds a value that is not finite.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/segmentation/label_overlay.h"
#include "core/segmentation/nifti.h"
#include "core/segmentation/surface_mesh.h"

using namespace lumivane;
using namespace lumivane::core::segmentation;

namespace {

// Meshes and overlays of larger volumes only take longer, through the same code.
constexpr std::uint64_t kMaxMeshedVoxels = 48 * 48 * 48;
constexpr std::uint32_t kImageSide = 24;

// An image whose pixels fall on the grid's voxel centres of slice `k`.
dicom::Instance image_on_slice(const SegmentationGrid& grid, double k) {
  const auto& a = grid.affine;
  dicom::Instance image;
  image.rows = kImageSide;
  image.columns = kImageSide;
  const auto length = [](double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); };
  const double si = length(a[0][0], a[1][0], a[2][0]);
  const double sj = length(a[0][1], a[1][1], a[2][1]);
  image.orientation = {a[0][0] / si, a[1][0] / si, a[2][0] / si,
                       a[0][1] / sj, a[1][1] / sj, a[2][1] / sj};
  image.position = {a[0][2] * k + a[0][3], a[1][2] * k + a[1][3], a[2][2] * k + a[2][3]};
  image.spacing = {sj, si};
  return image;
}

void check_finite(std::span<const float> values) {
  for (const float v : values) {
    if (!std::isfinite(v)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto volume = read_nifti_labels(std::span(data, size), {"liver", "spleen"});
  if (!volume) return 0;
  if (volume->labels.size() != volume->grid.voxels()) std::abort();
  if (volume->grid.voxels() > kMaxMeshedVoxels) return 0;

  const std::uint8_t wanted[] = {1, 2};
  const auto overlay = render_segmentation_overlay(
      *volume, image_on_slice(volume->grid, static_cast<double>(volume->grid.nz / 2)), wanted);
  if (overlay && overlay->size() != std::size_t{kImageSide} * kImageSide) std::abort();
  const auto reply = encode_overlay_reply(kImageSide, kImageSide, overlay);
  if (reply.size() != 8 + (overlay ? overlay->size() : 0)) std::abort();

  const SurfaceRequest requests[] = {{1, 200, 80, 60}, {2, 90, 160, 220}};
  const auto meshes = build_structure_surfaces(*volume, requests);
  if (!meshes) return 0;
  for (const SurfaceMesh& mesh : *meshes) {
    check_finite(mesh.positions);
    check_finite(mesh.normals);
    if (mesh.positions.size() != mesh.normals.size() || mesh.indices.size() % 3 != 0) std::abort();
    for (const std::uint32_t index : mesh.indices) {
      if (index >= mesh.positions.size() / 3) std::abort();
    }
  }
  encode_mesh_reply(*meshes);
  return 0;
}
