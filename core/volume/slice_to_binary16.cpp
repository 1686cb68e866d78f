/*
 * Turns a decoded slice's stored samples into modality values, writes them as binary16 and gathers
 * their range in the same pass. The public function picks the sample kind once, so the loops below
 * are compiled for one kind each and hold no branch on it. `convert` then picks the F16C loop or
 * the portable one by asking the CPU at run time. Both loops widen the caller's range in place and
 * write the value of sample i at byte 2 × i of the output.
 */
#include "core/volume/slice_to_binary16.h"

#include <cpuid.h>
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "core/volume/binary16.h"

namespace lumivane::core::volume {

namespace {

using core::pixels::SampleKind;

// Samples are taken in blocks: converted to floats on the stack, their range taken, and
// the block turned into binary16 at once.
constexpr std::size_t kBlock = 256;

// The modality value of sample `i` of a grey kind.
template <SampleKind Kind>
inline float stored_value(const std::uint8_t* in, std::size_t i) {
  if constexpr (Kind == SampleKind::U8) {
    return float(in[i]);
  } else if constexpr (Kind == SampleKind::U16) {
    // The samples sit in a plain byte buffer; memcpy reads a wider one without asking for its
    // alignment.
    std::uint16_t v;
    std::memcpy(&v, in + 2 * i, 2);
    return float(v);
  } else if constexpr (Kind == SampleKind::I16) {
    std::int16_t v;
    std::memcpy(&v, in + 2 * i, 2);
    return float(v);
  } else {
    std::uint32_t v;
    std::memcpy(&v, in + 4 * i, 4);
    return std::bit_cast<float>(v);
  }
}

// Both branches compare so that a not-a-number value leaves the range as it was.
inline void widen(ValueRange& range, float v) {
  range.lo = v < range.lo ? v : range.lo;
  range.hi = v > range.hi ? v : range.hi;
}

template <SampleKind Kind>
inline void block_values(const std::uint8_t* in, std::size_t from, std::size_t n, float slope,
                         float intercept, float* values) {
  for (std::size_t i = 0; i < n; ++i)
    values[i] = stored_value<Kind>(in, from + i) * slope + intercept;
}

// The loop for CPUs without F16C. With 300 samples it takes one block of 256, then one of 44.
template <SampleKind Kind>
void convert_portable(const core::pixels::DecodedFrame& frame, std::size_t count, std::uint8_t* out,
                      ValueRange& range) {
  const auto slope = static_cast<float>(frame.rescaleSlope);
  const auto intercept = static_cast<float>(frame.rescaleIntercept);
  const std::uint8_t* in = frame.samples.data();
  float values[kBlock];
  for (std::size_t from = 0; from < count; from += kBlock) {
    const std::size_t n = std::min(kBlock, count - from);
    block_values<Kind>(in, from, n, slope, intercept, values);
    for (std::size_t i = 0; i < n; ++i) {
      widen(range, values[i]);
      const std::uint16_t half = float_to_binary16(values[i]);
      std::memcpy(out + 2 * (from + i), &half, 2);  // the program runs little-endian
    }
  }
}

// The target attribute lets the compiler use AVX2 and F16C in this function, so it must be called
// only once `has_f16c` has answered true; elsewhere the CPU could meet an instruction it lacks.
template <SampleKind Kind>
__attribute__((target("avx2,f16c"))) void convert_f16c(const core::pixels::DecodedFrame& frame,
                                                       std::size_t count, std::uint8_t* out,
                                                       ValueRange& range) {
  const auto slope = static_cast<float>(frame.rescaleSlope);
  const auto intercept = static_cast<float>(frame.rescaleIntercept);
  const std::uint8_t* in = frame.samples.data();
  // `_mm256_load_ps` below faults on an address that is not a multiple of 32. The output has no
  // such promise, hence the unaligned store.
  alignas(32) float values[kBlock];
  const float infinity = std::numeric_limits<float>::infinity();
  // min(v, lo) answers lo when v is not-a-number, and so keeps such values out.
  __m256 lo = _mm256_set1_ps(infinity), hi = _mm256_set1_ps(-infinity);
  std::size_t from = 0;
  for (; from + kBlock <= count; from += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      // The same formula stands in `block_values` and in the tail loop; the three must change
      // together.
      values[i] = stored_value<Kind>(in, from + i) * slope + intercept;
    }
    for (std::size_t i = 0; i < kBlock; i += 8) {
      const __m256 v = _mm256_load_ps(values + i);
      lo = _mm256_min_ps(v, lo);
      hi = _mm256_max_ps(v, hi);
      // Eight floats become eight 16-bit values, 16 bytes in all.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * (from + i)),
                       _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
  }
  // Folds the eight running minima, then the maxima, into the range. If no full block ran, the
  // lanes still hold the infinities and change nothing.
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, lo);
  for (const float v : lanes) range.lo = v < range.lo ? v : range.lo;
  _mm256_store_ps(lanes, hi);
  for (const float v : lanes) range.hi = v > range.hi ? v : range.hi;
  // The last samples, fewer than a block.
  for (; from < count; ++from) {
    const float v = stored_value<Kind>(in, from) * slope + intercept;
    widen(range, v);
    const std::uint16_t half = float_to_binary16(v);
    std::memcpy(out + 2 * from, &half, 2);
  }
}

// F16C is read from CPUID itself: clang's __builtin_cpu_supports does not know it.
bool cpu_reports_f16c() {
  // `__get_cpuid` answers 0 when the CPU lacks the leaf asked for, which counts as no F16C.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

bool has_f16c() {
  // Worked out at the first call and kept, as each slice asks again.
  static const bool yes = __builtin_cpu_supports("avx2") && cpu_reports_f16c();
  return yes;
}

template <SampleKind Kind>
void convert(const core::pixels::DecodedFrame& frame, std::size_t count, std::uint8_t* out,
             ValueRange& range) {
  if (has_f16c()) {
    convert_f16c<Kind>(frame, count, out, range);
  } else {
    convert_portable<Kind>(frame, count, out, range);
  }
}

}  // namespace

ValueRange slice_to_binary16(const core::pixels::DecodedFrame& frame, std::size_t count,
                             std::uint8_t* out) {
  // Starts inverted, lo above hi, so the first ordinary number replaces both ends.
  ValueRange range;
  switch (frame.kind) {
    case SampleKind::U8:
      convert<SampleKind::U8>(frame, count, out, range);
      break;
    case SampleKind::U16:
      convert<SampleKind::U16>(frame, count, out, range);
      break;
    case SampleKind::I16:
      convert<SampleKind::I16>(frame, count, out, range);
      break;
    case SampleKind::F32:
      convert<SampleKind::F32>(frame, count, out, range);
      break;
    // Nothing is written to `out`, and the range returned is still the inverted one.
    case SampleKind::Rgb8:  // not a slice of a volume
      break;
  }
  return range;
}

}  // namespace lumivane::core::volume
