#pragma once

// The exact form of a volume's voxels: a phase whose values are all whole numbers within
// 16 bits is held as 16-bit integers (signed, or unsigned where its range needs), any
// other as single-precision floats. Each value is the one the page computes for the
// slice's own frame: stored value × slope + intercept, slope and intercept narrowed to
// float, in double precision and then rounded once to float.

#include <cstddef>
#include <cstdint>

#include "core/pixels/decoded_frame.h"
#include "core/volume/slice_to_binary16.h"

namespace lumivane::core::volume {

// How a body holds its voxels; the number is the header's (0 for the binary16 body).
enum class VoxelForm : std::uint32_t {
  Binary16 = 0,
  Int16 = 1,
  Uint16 = 2,
  Float32 = 3,
};

// Bytes of one voxel of the form: 2, 2, 2, 4.
std::size_t bytes_per_voxel(VoxelForm form);

// What one slice's values need: their range (not-a-number left out) and whether every
// one is a whole number (not-a-number and the infinities are not).
struct SliceValues {
  ValueRange range;
  bool whole = true;
};

// The values of the first `count` samples of a grey frame.
SliceValues scan_slice_values(const core::pixels::DecodedFrame& frame, std::size_t count);

// The two slices' values together.
SliceValues merge_slice_values(SliceValues a, const SliceValues& b);

// The exact form of a phase of these values: Int16 for whole numbers within
// -32767..32767 (-32768 is left out: a signed normalised texture reads it as -32767),
// else Uint16 for whole numbers within 0..65535, else Float32.
VoxelForm exact_voxel_form(const SliceValues& values);

// Writes the first `count` values of `frame` to `out` in `form` (not Binary16),
// little-endian; the values fit the form (exact_voxel_form chose it).
void slice_to_exact(const core::pixels::DecodedFrame& frame, std::size_t count, VoxelForm form,
                    std::uint8_t* out);

}  // namespace lumivane::core::volume
