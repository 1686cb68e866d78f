/*
 * Builds a volume by checking that the phase exists and fits the limit, waiting for a build slot,
 * decoding the slices in parallel into one body buffer, and reading the geometry off the first
 * slices. The binary16 path converts each slice as soon as it is decoded; the exact path must
 * first see the values of all slices, as one voxel form serves the whole phase. Slice failures are
 * gathered as text and merged after the loop, while a failed allocation is caught in the outermost
 * step. The header's room stays unwritten until encode_volume_response fills it.
 */
#include "core/volume/series_volume.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <semaphore>

#include "core/files/little_endian.h"
#include "core/pixels/library_images.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/volume/slice_to_binary16.h"
#include "core/volume/slice_to_exact.h"
#include "protocol/dicom/slice_order.h"
#include "protocol/geometry/vec3.h"

namespace lumivane::core::volume {

namespace {

// Allows 134,217,728 voxels: 512 slices of 512 × 512 come to exactly this many bytes and still
// pass.
constexpr std::uint64_t kVoxelLimitBytes = 536'870'912;  // at 4 bytes a voxel
constexpr const char* kNotSingleFrame = "Reconstruction requires single-frame CT or MR images.";
constexpr const char* kOutOfMemory = "There is not enough memory to build this volume.";

// One semaphore for the whole process, made at first use, so builds on different pools count
// against the same bound.
std::counting_semaphore<kConcurrentBuilds>& build_slots() {
  static std::counting_semaphore<kConcurrentBuilds> slots(kConcurrentBuilds);
  return slots;
}

// Holds one slot for its lifetime, so each way out of a build, an exception included, gives it
// back. A copy would release a slot it never acquired, hence no copying.
class BuildSlot {
 public:
  BuildSlot() { build_slots().acquire(); }
  ~BuildSlot() { build_slots().release(); }
  BuildSlot(const BuildSlot&) = delete;
  BuildSlot& operator=(const BuildSlot&) = delete;
};

// Missing geometry reads as 0 instead of failing the build: a slice without a position puts the
// origin at 0, 0, 0.
double value_at(const std::vector<double>& values, std::size_t i) {
  return i < values.size() ? values[i] : 0.0;
}

// The slices of one phase of a series; the phase's refusal when the series does not
// hold them.
struct PhaseSlices {
  // Borrowed from the series' instances, which must outlive the build.
  const lumivane::dicom::Instance* first = nullptr;
  std::uint64_t count = 0;
};

// Phases lie one after another in the instances. With 3 phases of 20 slices, phase 2 needs (2 + 1)
// × 20 = 60 instances and starts at instance 40; with 59 it is refused. Refusing a phase of no
// slices lets later code read the first slice unchecked.
std::expected<PhaseSlices, std::string> phase_slices(const lumivane::dicom::SeriesSummary& series,
                                                     std::uint32_t phase) {
  if (series.volumeReason) return std::unexpected(*series.volumeReason);
  const std::uint64_t phases = series.temporal ? series.temporal->phases : 1;
  const std::uint64_t per_phase = series.temporal ? series.temporal->slices : series.frameCount;
  // A phase whose slices the series does not hold is outside it too.
  if (phase >= phases || per_phase == 0 ||
      (std::uint64_t{phase} + 1) * per_phase > series.instances.size()) {
    return std::unexpected("That phase is outside this series.");
  }
  return PhaseSlices{series.instances.data() + phase * per_phase, per_phase};
}

using FramePtr = std::shared_ptr<const core::pixels::DecodedFrame>;

// Slice `k` decoded, or why it cannot be a slice of this volume.
std::expected<FramePtr, std::string> load_slice(core::pixels::FrameCache& cache,
                                                const core::pixels::ImageSource& library,
                                                PhaseSlices slices, std::size_t k) {
  auto frame = core::pixels::load_decoded_frame(cache, library, slices.first[k].sopUID, 1);
  if (!frame) return std::unexpected(std::move(frame.error()));
  const core::pixels::DecodedFrame& f = **frame;
  // Each slice gets a fixed stretch of the volume, sized by the first slice, so a slice of another
  // size cannot be placed.
  if (f.kind == core::pixels::SampleKind::Rgb8 || f.width != slices.first->columns ||
      f.height != slices.first->rows) {
    return std::unexpected(kNotSingleFrame);
  }
  return std::move(*frame);
}

// The samples of a decoded slice that the volume takes: all of them; were a frame short,
// its missing voxels are 0.
std::size_t slice_samples(const core::pixels::DecodedFrame& f, std::size_t slice_voxels) {
  // The minimum also bounds a frame with too many samples, which would otherwise write into the
  // next slice's voxels.
  return std::min(f.samples.size() / core::pixels::bytes_per_pixel(f.kind), slice_voxels);
}

// The first failure among the slices' results, or their values together.
template <typename Values, typename Merge>
std::expected<Values, std::string> merged(std::vector<std::expected<Values, std::string>>& results,
                                          Values total, Merge merge) {
  // Results stand in slice order, so the failure reported is that of the lowest slice, whichever
  // task failed first.
  for (auto& result : results) {
    if (!result) return std::unexpected(std::move(result.error()));
    total = merge(total, *result);
  }
  return total;
}

// Every slice decoded into the volume's binary16 voxels, each on its own core; the range
// of their values, or the first slice's failure.
std::expected<ValueRange, std::string> fill_binary16(core::runtime::DataParallelPool& pool,
                                                     core::pixels::FrameCache& cache,
                                                     const core::pixels::ImageSource& library,
                                                     PhaseSlices slices, SeriesVolume& volume) {
  // The volume's form is left at its default, Binary16, which is what gets written here.
  const std::size_t slice_voxels = std::size_t{slices.first->rows} * slices.first->columns;
  // Not filled first: every slice task writes all of its slice.
  volume.body = core::files::ByteBuffer(kVolumeHeaderBytes + 2 * slice_voxels * slices.count);
  // One entry for each slice, so the tasks store their results without a lock.
  std::vector<std::expected<ValueRange, std::string>> results(slices.count);
  pool.parallel_for(slices.count, [&](std::size_t k) {
    auto frame = load_slice(cache, library, slices, k);
    if (!frame) {
      // The other slices still run. This one's voxels stay unwritten, which is harmless because
      // the merged failure discards the whole volume.
      results[k] = std::unexpected(std::move(frame.error()));
      return;
    }
    // Slices of 512 × 512 take 524,288 bytes, so slice 3 starts 1,572,864 bytes into the voxels.
    // The stretches do not overlap, so the tasks can write at the same time.
    std::uint8_t* out = volume.voxels() + 2 * slice_voxels * k;
    const std::size_t n = slice_samples(**frame, slice_voxels);
    results[k] = slice_to_binary16(**frame, n, out);
    // Clears the tail of a short frame, as the buffer holds no zeros of its own; for a full frame
    // the range is empty.
    std::fill(out + 2 * n, out + 2 * slice_voxels, std::uint8_t{0});
  });
  return merged(results, ValueRange{}, [](ValueRange a, const ValueRange& b) {
    return ValueRange{std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
  });
}

// The exact form: every slice decoded and its values looked at first, for the form the
// whole phase needs; then each written in it. The decoded slices are held between the two.
std::expected<ValueRange, std::string> fill_exact(core::runtime::DataParallelPool& pool,
                                                  core::pixels::FrameCache& cache,
                                                  const core::pixels::ImageSource& library,
                                                  PhaseSlices slices, SeriesVolume& volume) {
  const std::size_t slice_voxels = std::size_t{slices.first->rows} * slices.first->columns;
  std::vector<FramePtr> frames(slices.count);
  std::vector<std::expected<SliceValues, std::string>> results(slices.count);
  pool.parallel_for(slices.count, [&](std::size_t k) {
    auto frame = load_slice(cache, library, slices, k);
    if (!frame) {
      results[k] = std::unexpected(std::move(frame.error()));
      return;
    }
    // Holding the frame spares the second loop another decode, even if the cache has dropped it by
    // then.
    frames[k] = std::move(*frame);
    results[k] = scan_slice_values(*frames[k], slice_samples(*frames[k], slice_voxels));
  });
  const auto values = merged(results, SliceValues{}, merge_slice_values);
  // Must come before the second loop, which dereferences each frame; a failed slice has left a
  // null one.
  if (!values) return std::unexpected(values.error());
  // A single slice with fractional values turns the whole phase to floats, 4 bytes a voxel instead
  // of 2. The buffer's size depends on this, so it is allocated only afterwards.
  volume.form = exact_voxel_form(*values);
  const std::size_t bytes = bytes_per_voxel(volume.form);
  volume.body = core::files::ByteBuffer(kVolumeHeaderBytes + bytes * slice_voxels * slices.count);
  pool.parallel_for(slices.count, [&](std::size_t k) {
    std::uint8_t* out = volume.voxels() + bytes * slice_voxels * k;
    const std::size_t n = slice_samples(*frames[k], slice_voxels);
    slice_to_exact(*frames[k], n, volume.form, out);
    // Zero bytes read as 0 in the integer and float forms alike, so one fill serves them all.
    std::fill(out + bytes * n, out + bytes * slice_voxels, std::uint8_t{0});
    // Lets go of each frame once written, so that the build's hold on decoded slices shrinks as
    // the loop goes on.
    frames[k].reset();
  });
  return values->range;
}

// Where the volume lies in the patient: its spacing, origin and axes, from its first two
// slices.
void place_volume(PhaseSlices slices, SeriesVolume& volume) {
  const lumivane::dicom::Instance& s0 = slices.first[0];
  volume.spacingX = value_at(s0.spacing, 1);
  volume.spacingY = value_at(s0.spacing, 0);
  // A single slice, or one without a full orientation, has no distance to measure, and spacingZ
  // stays 0.
  if (slices.count >= 2 && s0.orientation.size() >= 6 && slices.first[1].orientation.size() >= 6) {
    // Positions 10.0 and 12.5 give 2.5. The sign is kept, so a second slice lying lower gives a
    // negative spacing; slices after the second are not looked at.
    volume.spacingZ = lumivane::dicom::slice_position_along_normal(slices.first[1]) -
                      lumivane::dicom::slice_position_along_normal(s0);
  }
  volume.originX = value_at(s0.position, 0);
  volume.originY = value_at(s0.position, 1);
  volume.originZ = value_at(s0.position, 2);
  const std::vector<double>& o = s0.orientation;
  const geometry::Vec3 row{value_at(o, 0), value_at(o, 1), value_at(o, 2)};
  const geometry::Vec3 column{value_at(o, 3), value_at(o, 4), value_at(o, 5)};
  // Not scaled to unit length: row (1, 0, 0) and column (0, 1, 0) give (0, 0, 1), while a missing
  // orientation leaves all three directions zero.
  const geometry::Vec3 normal = geometry::cross(row, column);
  volume.rowX = row[0];
  volume.rowY = row[1];
  volume.rowZ = row[2];
  volume.columnX = column[0];
  volume.columnY = column[1];
  volume.columnZ = column[2];
  volume.normalX = normal[0];
  volume.normalY = normal[1];
  volume.normalZ = normal[2];
}

std::expected<SeriesVolume, std::string> build_volume(core::runtime::DataParallelPool& pool,
                                                      core::pixels::FrameCache& cache,
                                                      const core::pixels::ImageSource& library,
                                                      const lumivane::dicom::SeriesSummary& series,
                                                      std::uint32_t phase, VolumeValues values) {
  const auto slices = phase_slices(series, phase);
  if (!slices) return std::unexpected(slices.error());
  const std::uint64_t rows = slices->first->rows;
  const std::uint64_t columns = slices->first->columns;
  // Counts 4 bytes a voxel for binary16 too, so a series passes or fails alike in both forms, and
  // before the exact form is known.
  if (rows * columns * slices->count * 4 > kVoxelLimitBytes) {
    return std::unexpected("This volume exceeds the 512 MiB reconstruction limit.");
  }
  // Taken after the cheap refusals, so those never wait, and before anything large is allocated.
  // Declared ahead of the volume, it is destroyed after it: a failed build frees its buffer before
  // a waiting one may start.
  const BuildSlot slot;
  SeriesVolume volume;
  const auto range = values == VolumeValues::Exact
                         ? fill_exact(pool, cache, library, *slices, volume)
                         : fill_binary16(pool, cache, library, *slices, volume);
  if (!range) return std::unexpected(range.error());
  volume.minValue = range->lo;
  volume.maxValue = range->hi;
  place_volume(*slices, volume);
  volume.width = static_cast<std::uint32_t>(columns);
  volume.height = static_cast<std::uint32_t>(rows);
  volume.depth = static_cast<std::uint32_t>(slices->count);
  return volume;
}

}  // namespace

std::expected<SeriesVolume, std::string> build_series_volume(
    core::pixels::FrameCache& cache, const core::pixels::ImageSource& library,
    const lumivane::dicom::SeriesSummary& series, std::uint32_t phase, VolumeValues values) {
  return build_series_volume(core::runtime::DataParallelPool::shared(), cache, library, series,
                             phase, values);
}

// The overloads without a pool end here, so this one handler covers them all. Exceptions other
// than bad_alloc pass through to the caller.
std::expected<SeriesVolume, std::string> build_series_volume(
    core::runtime::DataParallelPool& pool, core::pixels::FrameCache& cache,
    const core::pixels::ImageSource& library, const lumivane::dicom::SeriesSummary& series,
    std::uint32_t phase, VolumeValues values) {
  // Allocation fails here or in a slice task (rethrown by the loop once every task has
  // stopped): the request fails, and what was allocated for it is freed.
  try {
    return build_volume(pool, cache, library, series, phase, values);
  } catch (const std::bad_alloc&) {
    return std::unexpected(kOutOfMemory);
  }
}

std::expected<SeriesVolume, std::string> build_series_volume(
    core::pixels::FrameCache& cache, const core::library::StudyLibrary& library,
    const lumivane::dicom::SeriesSummary& series, std::uint32_t phase, VolumeValues values) {
  // The temporary image source lives until the call returns, which is long enough because the
  // slices are all decoded by then.
  return build_series_volume(cache, core::pixels::LibraryImages(library), series, phase, values);
}

// Needs kVolumeHeaderBytes writable bytes at header. The offsets and the order of the fields are
// the format its reader relies on.
void write_volume_header(const SeriesVolume& v, std::uint8_t* header) {
  // Clearing first also sets bytes 148 to 159, which nothing below writes.
  std::fill(header, header + kVolumeHeaderBytes, std::uint8_t{0});
  header[0] = 'L';
  header[1] = 'V';
  header[2] = 'V';
  header[3] = '1';
  core::files::put_u32(header + 4, v.width);
  core::files::put_u32(header + 8, v.height);
  core::files::put_u32(header + 12, v.depth);
  core::files::put_f32(header + 16, v.minValue);
  core::files::put_f32(header + 20, v.maxValue);
  const double fields[] = {v.spacingX, v.spacingY, v.spacingZ, v.originX, v.originY,
                           v.originZ,  v.rowX,     v.rowY,     v.rowZ,    v.columnX,
                           v.columnY,  v.columnZ,  v.normalX,  v.normalY, v.normalZ};
  // The 15 doubles fill bytes 24 to 143, right up to the voxel form at 144; a sixteenth would run
  // into it.
  for (std::size_t i = 0; i < std::size(fields); ++i)
    core::files::put_f64(header + 24 + 8 * i, fields[i]);
  core::files::put_u32(header + 144, static_cast<std::uint32_t>(v.form));
}

// Takes the volume by value, so a caller that moves it in avoids a second set of voxels.
core::files::ByteBuffer encode_volume_response(SeriesVolume volume) {
  write_volume_header(volume, volume.body.data());
  // A parameter's member is not moved implicitly; without std::move this would ask for a copy of
  // the whole body.
  return std::move(volume.body);
}

}  // namespace lumivane::core::volume
