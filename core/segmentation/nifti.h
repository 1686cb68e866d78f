#pragma once

// NIfTI-1 single files (a 348-byte header, four extension bytes, the voxels from byte 352),
// gzip-compressed, as the segmentation services exchange them. Grids are in DICOM
// patient coordinates; the files hold x and y the other way round, so the writer negates
// the first two rows of the affine and the reader negates them back.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/failure/failure.h"
#include "core/segmentation/grid.h"
#include "core/segmentation/label_bounds.h"
#include "core/segmentation/volume_request.h"

namespace lumivane::core::segmentation {

// The voxels handed to the writer, in the grid's voxel order: signed 16-bit (datatype 4)
// or unsigned 8-bit (datatype 2).
using NiftiSamples = std::variant<std::span<const std::int16_t>, std::span<const std::uint8_t>>;

// The gzip-compressed file of `samples` on `grid`: both sform and qform set (code 1), the
// quaternion taken from the rotation as it stands, without orthogonalisation; gzip members
// with no name, MTIME 0 and operating system byte 255, one a piece (gzip_pieces.h).
std::expected<std::vector<std::uint8_t>, Failure> write_nifti_volume(const SegmentationGrid& grid,
                                                                     NiftiSamples samples);

// A series resampled onto its grid and written as the request body.
struct SegmentationVolume {
  std::vector<std::int16_t> samples;
  SegmentationGrid grid;
  std::vector<std::uint8_t> nifti;  // gzip-compressed
};

// The grid at an isotropic `spacing_mm`, the resampling and the file, compressed slab by
// slab as the samples are made. A grid whose run `request` cannot afford is refused
// before anything is allocated, and a file that passes the request's body limit as soon
// as it does, both with the request's sentence. Blocking work.
std::expected<SegmentationVolume, Failure> build_segmentation_volume(
    const ::lumivane::dicom::SeriesSummary& series, double spacing_mm, ResampleContext& context,
    const VolumeRequest& request = kSegmentationRequest);
// The screening's volume: 1 × 1 × 5 mm, every sample clamped to −300..400, under the same
// limits; only one slab of samples is ever held.
std::expected<std::pair<SegmentationGrid, std::vector<std::uint8_t>>, Failure> build_orvex_volume(
    const ::lumivane::dicom::SeriesSummary& series, ResampleContext& context,
    const VolumeRequest& request = kScreeningRequest);

// A decoded label volume: 0 is background, v ≥ 1 stands for structures[v − 1].
struct LabelVolume {
  std::vector<std::uint8_t> labels;  // nx · ny · nz, i fastest
  std::vector<std::string> structures;
  SegmentationGrid grid;
  GridInverse inverse{};
  LabelBoundsOnce bounds_once;

  // The voxel box of every label, computed on first use.
  const LabelBounds& bounds() const;
};

// The most voxels a label volume may hold: those of the largest grid sent (one byte
// each, half the memory budget), so that one volume and the work on it fit the budget.
// A complete file whose header declares more is refused, as a reply past its limit is,
// with the segmentation service's unexpected-result sentence; none of its voxels is kept.
inline constexpr std::uint64_t kMaxLabelVoxels = kMaxGridVoxels;
// A label volume that the decode budget cannot hold.
inline constexpr std::string_view kLabelsTooLarge = "The segmentation is too large to read.";

// Called once a label file's header is read, with its voxel count, before the voxels are
// inflated: a caller's chance to refuse them or to hold memory for them.
using LabelVoxelsCheck = std::function<std::expected<void, Failure>(std::uint64_t voxels)>;

// The grid and the voxels (one byte each: the low byte of 16-bit voxels) of a file,
// gzip-compressed (every member complete with its trailer, nothing after the last) or
// not. Only the voxels the header declares are kept.
std::expected<std::pair<SegmentationGrid, std::vector<std::uint8_t>>, Failure>
read_nifti_segmentation(std::span<const std::uint8_t> bytes, const LabelVoxelsCheck& check = {});
// The same as a label volume named by `structures`, with its inverse: an affine with a
// value that is not finite has none.
std::expected<LabelVolume, Failure> read_nifti_labels(std::span<const std::uint8_t> bytes,
                                                      std::vector<std::string> structures,
                                                      const LabelVoxelsCheck& check = {});
// From the strict base64 text a service returns and a saved segmentation keeps.
std::expected<LabelVolume, Failure> decode_stored_labels(std::string_view text,
                                                         std::vector<std::string> structures,
                                                         const LabelVoxelsCheck& check = {});

}  // namespace lumivane::core::segmentation
