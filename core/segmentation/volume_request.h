#pragma once

// What a run's request volume may cost. A run holds, for a grid of V voxels, at the most:
// its samples (2 V bytes, or one slab when it keeps none), the compressed request, the
// reply, and the label volume that comes back with its file (3 V bytes: a 16-bit file
// inflated, then its labels). All of it is weighed before anything is allocated, so that
// a grid that is allowed stays within the budget and one that is not is refused first.

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/failure/failure.h"
#include "core/segmentation/grid.h"

namespace lumivane::core::segmentation {

// What one segmentation or screening run may hold.
inline constexpr std::uint64_t kRunMemoryBudget = std::uint64_t{1} << 30;

struct VolumeRequest {
  std::uint64_t max_body_bytes = 0;  // the compressed file may not pass this
  std::uint64_t reply_slack = 0;     // bytes of a reply beside its labels text
  std::string_view too_large;        // what a grid or a file past the limits answers
};

inline constexpr std::string_view kScreenTooLarge = "This scan is too large to screen.";

// The segmentation service's: its model, up to 200 structure names. The screening's:
// up to 400 findings and 64 organs, each text at most a few hundred characters.
inline constexpr VolumeRequest kSegmentationRequest{50'331'648, 1u << 20, kScanTooLarge};
inline constexpr VolumeRequest kScreeningRequest{67'108'864, 4u << 20, kScreenTooLarge};

// The most bytes a reply for a grid of `voxels` may hold: its labels text, the base64 of
// a label file of that grid (16-bit voxels, compressed or not, at most the labels text a
// result may keep), with room for escaped characters, beside the request's slack.
std::uint64_t label_reply_cap(const VolumeRequest& request, std::uint64_t voxels);

// What a run of `grid` holds at its largest, as above.
std::uint64_t run_peak_bytes(const VolumeRequest& request, const SegmentationGrid& grid,
                             bool keeps_samples);

// Refuses with the request's sentence a grid whose run would not fit the budget.
std::expected<void, Failure> check_run_cost(const VolumeRequest& request,
                                            const SegmentationGrid& grid, bool keeps_samples);

}  // namespace lumivane::core::segmentation
