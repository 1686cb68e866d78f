#pragma once

// The voxel volume of one series (one phase of a series with phases), built from its
// decoded slices for the viewer, and the raw body that carries it: a 160-byte header
// with the geometry, then one binary16 value per voxel. Its exact form (asked by the
// page) holds the same values without rounding: 16-bit integers where they are whole
// numbers within 16 bits, else floats, the header's voxel form (offset 144) saying which.
//
// Volumes are not kept: every request builds its volume again from the frame cache.
// Builds are bounded: at most `kConcurrentBuilds` run at once (each holds up to 256 MiB
// of voxels); further requests wait for one of them to finish before they allocate. A
// volume is built in its body's own buffer, behind the room for the header, so a
// request never holds its voxels twice.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/files/byte_buffer.h"
#include "core/library/study_library.h"
#include "core/pixels/frame_cache.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/volume/slice_to_exact.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::core::volume {

// The bytes of the body's header.
inline constexpr std::size_t kVolumeHeaderBytes = 160;

struct SeriesVolume {
  // The body: kVolumeHeaderBytes of room for the header (written by
  // encode_volume_response), then the voxels: depth × height × width values in `form`,
  // little-endian, slice by slice in series order, each slice row by row from the top.
  // Empty, or at least the header's size.
  core::files::ByteBuffer body;
  std::uint8_t* voxels() { return body.data() + kVolumeHeaderBytes; }
  const std::uint8_t* voxels() const { return body.data() + kVolumeHeaderBytes; }
  std::size_t voxel_bytes() const { return body.empty() ? 0 : body.size() - kVolumeHeaderBytes; }

  double spacingX = 0;  // between columns (the second pixel-spacing value)
  double spacingY = 0;  // between rows (the first)
  double spacingZ = 0;  // slice position of the second slice minus that of the first
  double originX = 0, originY = 0, originZ = 0;  // image position of the first slice
  double rowX = 0, rowY = 0, rowZ = 0;
  double columnX = 0, columnY = 0, columnZ = 0;
  double normalX = 0, normalY = 0, normalZ = 0;  // row × column
  std::uint32_t width = 0;                       // columns
  std::uint32_t height = 0;                      // rows
  std::uint32_t depth = 0;                       // slices
  float minValue = 0;  // modality values before the conversion, not-a-number ignored
  float maxValue = 0;
  VoxelForm form = VoxelForm::Binary16;
};

// The values a build gives: binary16, as the route's body carries them by default, or
// the exact form.
enum class VolumeValues { Binary16, Exact };

// How many volume builds may hold their voxels at once.
inline constexpr std::ptrdiff_t kConcurrentBuilds = 2;

// Builds phase `phase` (from 0) of the series, its slices decoded and converted in
// parallel on the data-parallel pool. Failures: the series' volume reason as it stands;
// "That phase is outside this series."; "This volume exceeds the 512 MiB reconstruction
// limit." (4 bytes a voxel); "Reconstruction requires single-frame CT or MR images." (a
// colour slice, or one of another size); a slice's `load_decoded_frame` failure; "There
// is not enough memory to build this volume." when an allocation fails.
std::expected<SeriesVolume, std::string> build_series_volume(
    core::pixels::FrameCache& cache, const core::pixels::ImageSource& library,
    const lumivane::dicom::SeriesSummary& series, std::uint32_t phase,
    VolumeValues values = VolumeValues::Binary16);

// The same on the given pool.
std::expected<SeriesVolume, std::string> build_series_volume(
    core::runtime::DataParallelPool& pool, core::pixels::FrameCache& cache,
    const core::pixels::ImageSource& library, const lumivane::dicom::SeriesSummary& series,
    std::uint32_t phase, VolumeValues values = VolumeValues::Binary16);

// The same with the study library as the source of the slices.
std::expected<SeriesVolume, std::string> build_series_volume(
    core::pixels::FrameCache& cache, const core::library::StudyLibrary& library,
    const lumivane::dicom::SeriesSummary& series, std::uint32_t phase,
    VolumeValues values = VolumeValues::Binary16);

// The 160-byte header: "LVV1", width, height, depth, the value range, the three
// spacings, origin, row, column and normal directions, the voxel form as a u32 (0 for
// binary16), 12 zero bytes; little-endian.
void write_volume_header(const SeriesVolume& volume, std::uint8_t* header);

// The header followed by the voxels: 160 + 2 × width × height × depth bytes (4 × for
// floats), the header
// written in place in the volume's body (of at least the header's size), which it hands on.
core::files::ByteBuffer encode_volume_response(SeriesVolume volume);

}  // namespace lumivane::core::volume
