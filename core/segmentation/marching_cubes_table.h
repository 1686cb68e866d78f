#pragma once

// The marching-cubes tables of the surface meshes. Corners by bit, as offsets from a
// cell's lowest corner: 0 (0,0,0), 1 (1,0,0), 2 (1,1,0), 3 (0,1,0), 4 (0,0,1), 5 (1,0,1),
// 6 (1,1,1), 7 (0,1,1). Edges, from their lower to their upper corner: 0 0–1, 1 1–2,
// 2 3–2, 3 0–3, 4 4–5, 5 5–6, 6 7–6, 7 4–7, 8 0–4, 9 1–5, 10 3–7, 11 2–6.

#include <array>
#include <cstdint>

namespace lumivane::core::segmentation {

// Per edge: its lower corner and its upper corner.
inline constexpr std::array<std::array<std::uint8_t, 2>, 12> kCubeEdges = {{{0, 1},
                                                                            {1, 2},
                                                                            {3, 2},
                                                                            {0, 3},
                                                                            {4, 5},
                                                                            {5, 6},
                                                                            {7, 6},
                                                                            {4, 7},
                                                                            {0, 4},
                                                                            {1, 5},
                                                                            {3, 7},
                                                                            {2, 6}}};
inline constexpr std::array<std::array<std::uint8_t, 3>, 8> kCubeCorners = {
    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}};

// Per case (bit k set: corner k at or above the iso value): up to five triangles as edge
// numbers, ending at the first −1.
extern const std::array<std::array<std::int8_t, 16>, 256> kMarchingCubesTriangles;

}  // namespace lumivane::core::segmentation
