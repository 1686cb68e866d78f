/*
 * Estimates, from an instance's record alone, how many bytes answering a request for it will take.
 * The request estimates all build on the cost of decoding one frame: the stored file plus two
 * copies of the frame. A frame request adds another frame, a thumbnail four bytes a pixel, and a
 * volume its voxels plus several decodes at once.
 */
#include "app/scheme/decode_memory.h"

#include <algorithm>
#include <string_view>

#include "core/runtime/data_parallel_pool.h"

namespace lumivane::app {

namespace {

constexpr std::uint64_t kReconstructionLimit = 536'870'912;  // 4 bytes a voxel
constexpr std::string_view kDeflatedSyntax = "1.2.840.10008.1.2.1.99";

std::uint64_t pixels_of(const dicom::Instance& instance) {
  // Widened before multiplying, so that the product is formed in 64 bits.
  return std::uint64_t{instance.rows} * instance.columns;
}

bool is_grey(const dicom::Instance& instance) {
  // A record with no photometric value counts as grey, at two bytes a pixel instead of three.
  return instance.photometric.starts_with("MONOCHROME") || instance.photometric.empty();
}

std::uint64_t frame_bytes(const dicom::Instance& instance) {
  return pixels_of(instance) * (is_grey(instance) ? 2 : 3);
}

}  // namespace

std::uint64_t frame_decode_bytes(const dicom::Instance& instance) {
  std::uint64_t bytes = instance.size + 2 * frame_bytes(instance);
  if (instance.transferSyntax == kDeflatedSyntax) {
    bytes += frame_bytes(instance) * std::max<std::uint32_t>(instance.frames, 1);
  }
  return bytes;
}

std::uint64_t frame_request_bytes(const dicom::Instance& instance) {
  return frame_decode_bytes(instance) + frame_bytes(instance);
}

std::uint64_t thumbnail_request_bytes(const dicom::Instance& instance) {
  return frame_decode_bytes(instance) + 4 * pixels_of(instance);
}

std::uint64_t volume_request_bytes(const dicom::Instance& first, std::uint64_t slices,
                                   std::uint64_t voxel_bytes) {
  // Past the reconstruction limit the build refuses before it allocates anything.
  if (4 * pixels_of(first) * slices > kReconstructionLimit) return 0;
  // For 512 by 512 pixels the check above counts 1 MiB a slice, so 512 slices still pass and 513
  // give 0.
  const std::uint64_t at_once =
      std::min<std::uint64_t>(slices, core::runtime::DataParallelPool::shared().workers() + 1);
  return voxel_bytes * pixels_of(first) * slices + at_once * frame_decode_bytes(first);
}

}  // namespace lumivane::app
