#pragma once

// The /anatomy route's mesh reply written as its meshes are made, within a bound: each
// label asked for is built once, however often it is asked (each asking still gets its
// block, in its own colour), and a reply that would pass the bound is refused as soon
// as it would, before the rest is built or anything is written.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "core/failure/failure.h"
#include "core/files/byte_buffer.h"
#include "core/segmentation/surface_mesh.h"

namespace lumivane::core::segmentation {

// The most bytes of one mesh reply; every structure of a segmentation at its usual
// spacing takes a fraction of it.
inline constexpr std::uint64_t kMaxMeshReplyBytes = std::uint64_t{64} << 20;
inline constexpr std::string_view kSurfacesTooLarge =
    "These 3D surfaces are too large to show at once.";

// The bytes `encode_mesh_reply(build_structure_surfaces(volume, requests))` gives, or the
// failure of a structure too large, or `kSurfacesTooLarge` (of the too-large kind) past
// `max_bytes`. Holds the built meshes (at most the reply's size) and the reply.
std::expected<files::ByteBuffer, Failure> write_structure_surfaces(
    const LabelVolume& volume, std::span<const SurfaceRequest> requests,
    std::uint64_t max_bytes = kMaxMeshReplyBytes);

}  // namespace lumivane::core::segmentation
