#include "core/segmentation/volume_request.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "protocol/services/label_text.h"

namespace lumivane::core::segmentation {

namespace {

constexpr std::uint64_t kNiftiHeaderBytes = 352;
constexpr std::uint64_t kGzipFraming = 18;  // header and trailer

}  // namespace

std::uint64_t label_reply_cap(const VolumeRequest& request, std::uint64_t voxels) {
  const std::uint64_t file = kNiftiHeaderBytes + 2 * voxels;
  const std::uint64_t packed = std::max<std::uint64_t>(file, compressBound(file)) + kGzipFraming;
  const std::uint64_t text =
      std::min<std::uint64_t>(4 * ((packed + 2) / 3), services::kMaxLabelText);
  // A "/" may come escaped as "\/".
  return text + text / 8 + request.reply_slack;
}

std::uint64_t run_peak_bytes(const VolumeRequest& request, const SegmentationGrid& grid,
                             bool keeps_samples) {
  const std::uint64_t voxels = grid.voxels();
  const std::uint64_t samples = 2 * (keeps_samples ? voxels : grid_slab_samples(grid));
  // The slab's compressed pieces, the reply with its parsed copy, the labels.
  return samples + 2 * grid_slab_samples(grid) + request.max_body_bytes +
         2 * label_reply_cap(request, voxels) + 3 * voxels;
}

std::expected<void, Failure> check_run_cost(const VolumeRequest& request,
                                            const SegmentationGrid& grid, bool keeps_samples) {
  // The grid's own limits keep every term far from overflowing.
  if (run_peak_bytes(request, grid, keeps_samples) > kRunMemoryBudget)
    return std::unexpected(Failure{FailureKind::too_large, std::string(request.too_large)});
  return {};
}

}  // namespace lumivane::core::segmentation
