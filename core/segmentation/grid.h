#pragma once

// The segmentation grid: the regular voxel grid a series is resampled onto before it
// goes to a segmentation service, laid on the series' first image (i along its rows, j
// down its columns, k along its normal, voxel (0, 0, 0) on its first pixel's centre);
// its inverse; and the resampling of the series' pixel values onto it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/failure/failure.h"
#include "core/pixels/frame_cache.h"
#include "core/runtime/data_parallel_pool.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/geometry/grid_transform.h"
#include "protocol/geometry/vec3.h"

namespace lumivane::core::segmentation {

using ::lumivane::geometry::Vec3;
// Row r gives patient coordinate r (mm) of voxel index (i, j, k, 1).
using GridAffine = ::lumivane::geometry::VoxelToPatient;
// Patient coordinates to voxel index coordinates, in the same layout.
using GridInverse = GridAffine;

struct SegmentationGrid {
  GridAffine affine{};
  std::uint64_t nx = 0, ny = 0, nz = 0;
  std::uint64_t voxels() const { return nx * ny * nz; }
};

// The most voxels a grid may hold (1 GiB of 16-bit samples), and the most along one
// axis (the NIfTI-1 header keeps sizes as signed 16-bit numbers).
inline constexpr std::uint64_t kMaxGridVoxels = std::uint64_t{1} << 29;
inline constexpr std::uint64_t kMaxGridSide = 32767;

inline constexpr std::string_view kNoUsableGeometry =
    "This series has no usable image geometry to segment.";
inline constexpr std::string_view kTooShort =
    "This series covers too short a length of the body to segment.";
inline constexpr std::string_view kScanTooLarge = "This scan is too large to segment.";
inline constexpr std::string_view kNotInvertible = "The segmentation geometry is not invertible.";

// The grid of `series` at `spacing` (mm along i, j, k). Refuses a series without usable
// geometry (the first image's orientation, position and spacing, the last image's
// position), one shorter than 10 grid slices, and a grid past the limits above, before
// anything is allocated.
std::expected<SegmentationGrid, Failure> build_segmentation_grid(
    const ::lumivane::dicom::SeriesSummary& series, const Vec3& spacing);

std::expected<GridInverse, Failure> invert_grid_affine(const GridAffine& affine);
// The lengths of the affine's three step columns.
Vec3 grid_axis_spacing(const GridAffine& affine);
// matrix · (p, 1).
Vec3 grid_transform_point(const GridAffine& matrix, const Vec3& p);

// For each grid index q along one in-plane axis: the two source pixels it lies between
// and the share of the upper one.
struct AxisTable {
  std::vector<std::uint64_t> lower;
  std::vector<std::uint64_t> upper;
  std::vector<float> weight;
};
AxisTable build_axis_table(std::uint64_t count, std::uint64_t source_count, double source_spacing,
                           double grid_spacing);

// What a resampling reads with and reports to. Everything must outlive the call.
struct ResampleContext {
  runtime::DataParallelPool& pool;  // fills the rows of each grid slice
  pixels::FrameCache& cache;
  const pixels::ImageSource& images;
  // Told "Reading images N of M…" as each image is read; may be empty.
  std::function<void(const std::string&)> status;
  const std::atomic<bool>& stop;  // looked at before each slice and each image read
};

// The series' modality values on the grid as signed 16-bit samples, i fastest, then j,
// then k; bilinear within each image and linear between neighbouring images. Each image
// is decoded once. Fails with the stopped kind (no sentence) once `stop` is seen.
std::expected<std::vector<std::int16_t>, Failure> resample_series_to_grid(
    const ::lumivane::dicom::SeriesSummary& series, const SegmentationGrid& grid,
    ResampleContext& context);

// Takes the samples of the grid slices from `first_slice` on, filled and in order; may
// change them. A failure ends the resampling with it.
using GridSlabSink = std::function<std::expected<void, Failure>(std::uint64_t first_slice,
                                                                std::span<std::int16_t> samples)>;

// The most bytes of samples one slab holds, unless a single slice is larger.
inline constexpr std::uint64_t kSlabBytes = 8u << 20;

// The same samples, handed to `sink` a slab of whole slices at a time. With `volume`
// (grid.voxels() samples) the slabs are filled in place there; without, one buffer of a
// slab is reused, so the whole volume is never held.
std::expected<void, Failure> resample_series_slabs(const ::lumivane::dicom::SeriesSummary& series,
                                                   const SegmentationGrid& grid,
                                                   ResampleContext& context,
                                                   const GridSlabSink& sink,
                                                   std::span<std::int16_t> volume = {});

// The samples one slab of `grid` holds at the most.
std::uint64_t grid_slab_samples(const SegmentationGrid& grid);

}  // namespace lumivane::core::segmentation
