/*
 * Two passes share the per-label tables: the first builds meshes and sums their bytes and blocks,
 * the second fills a buffer of exactly that size, so the count can be written ahead of the blocks.
 */
#include "core/segmentation/mesh_reply.h"

#include <array>
#include <optional>

namespace lumivane::core::segmentation {

std::expected<files::ByteBuffer, Failure> write_structure_surfaces(
    const LabelVolume& volume, std::span<const SurfaceRequest> requests, std::uint64_t max_bytes) {
  std::array<std::uint64_t, 256> asked{};
  for (const SurfaceRequest& request : requests) ++asked[request.label];
  // Per label, once built: its mesh, or none when it yields no surface.
  std::array<std::optional<std::optional<SurfaceMesh>>, 256> built;
  std::uint64_t total = 4;
  std::uint32_t blocks = 0;
  for (const SurfaceRequest& request : requests) {
    auto& mesh = built[request.label];
    if (mesh) continue;
    auto meshes = build_structure_surfaces(volume, std::span(&request, 1));
    if (!meshes) return std::unexpected(std::move(meshes.error()));
    if (meshes->empty()) {
      mesh.emplace();
      continue;
    }
    // Every repeat is charged at the label's first request: a 1000-byte block asked three times
    // takes the total from 4 to 3004 and adds 3 blocks.
    total += asked[request.label] * mesh_block_bytes(meshes->front());
    if (total > max_bytes)
      return std::unexpected(Failure{FailureKind::too_large, std::string(kSurfacesTooLarge)});
    blocks += static_cast<std::uint32_t>(asked[request.label]);
    mesh.emplace(std::move(meshes->front()));
  }
  files::ByteBuffer out(total);
  std::uint8_t* at = write_mesh_count(out.data(), blocks);
  for (const SurfaceRequest& request : requests) {
    // The outer optional is set by now for each request; an empty inner one writes no block and
    // was not counted.
    if (const auto& mesh = *built[request.label]) at = write_mesh_block(at, *mesh, request);
  }
  return out;
}

}  // namespace lumivane::core::segmentation
