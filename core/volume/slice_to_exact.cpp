#include "core/volume/slice_to_exact.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace lumivane::core::volume {

namespace {

using core::pixels::SampleKind;

template <SampleKind Kind>
inline double sample_at(const std::uint8_t* in, std::size_t i) {
  if constexpr (Kind == SampleKind::U8) {
    return in[i];
  } else if constexpr (Kind == SampleKind::U16) {
    std::uint16_t v;
    std::memcpy(&v, in + 2 * i, 2);
    return v;
  } else if constexpr (Kind == SampleKind::I16) {
    std::int16_t v;
    std::memcpy(&v, in + 2 * i, 2);
    return v;
  } else {
    float v;
    std::memcpy(&v, in + 4 * i, 4);
    return v;
  }
}

// An integer sample (U8, U16, I16) as it is.
template <SampleKind Kind>
inline std::int32_t integer_at(const std::uint8_t* in, std::size_t i) {
  if constexpr (Kind == SampleKind::U8) {
    return in[i];
  } else if constexpr (Kind == SampleKind::U16) {
    std::uint16_t v;
    std::memcpy(&v, in + 2 * i, 2);
    return v;
  } else {
    std::int16_t v;
    std::memcpy(&v, in + 2 * i, 2);
    return v;
  }
}

// The modality value as the page computes it for the frame: one rounding, to float.
struct Rescale {
  double slope;
  double intercept;
  explicit Rescale(const core::pixels::DecodedFrame& frame)
      : slope(static_cast<float>(frame.rescaleSlope)),
        intercept(static_cast<float>(frame.rescaleIntercept)) {}
  float operator()(double stored) const { return static_cast<float>(stored * slope + intercept); }
};

// The frame's slope and intercept as whole numbers, where both are (narrowed to float,
// as the page narrows them) and the values they give stay well inside float's whole
// numbers; its integer samples then give whole values, and their range is the frame's
// stored range rescaled.
struct WholeRescale {
  std::int64_t slope;
  std::int64_t intercept;
};

std::optional<WholeRescale> whole_rescale(const core::pixels::DecodedFrame& frame) {
  const double slope = static_cast<float>(frame.rescaleSlope);
  const double intercept = static_cast<float>(frame.rescaleIntercept);
  if (frame.kind == SampleKind::F32 || frame.kind == SampleKind::Rgb8) return std::nullopt;
  if (std::trunc(slope) != slope || std::trunc(intercept) != intercept) return std::nullopt;
  // Stored values are within 16 bits: the values within 2^24 whatever the sample.
  if (std::abs(slope) > 128 || std::abs(intercept) > (1 << 22)) return std::nullopt;
  return WholeRescale{static_cast<std::int64_t>(slope), static_cast<std::int64_t>(intercept)};
}

template <SampleKind Kind>
SliceValues scan_kind(const core::pixels::DecodedFrame& frame, std::size_t count) {
  const Rescale rescale(frame);
  const std::uint8_t* in = frame.samples.data();
  SliceValues values;
  float lo = values.range.lo, hi = values.range.hi;
  bool whole = true;
  for (std::size_t i = 0; i < count; ++i) {
    const float v = rescale(sample_at<Kind>(in, i));
    lo = v < lo ? v : lo;  // not-a-number leaves both as they were
    hi = v > hi ? v : hi;
    // False for not-a-number and the infinities too.
    whole = whole && std::trunc(v) == v && std::abs(v) < 1e9f;
  }
  values.range = {lo, hi};
  values.whole = whole;
  return values;
}

// Integer samples, a whole slope and intercept, an integer form: integer arithmetic only.
template <SampleKind Kind, typename Out>
void write_whole(const core::pixels::DecodedFrame& frame, std::size_t count, WholeRescale rescale,
                 std::uint8_t* out) {
  const std::uint8_t* in = frame.samples.data();
  const auto slope = static_cast<std::int32_t>(rescale.slope);
  const auto intercept = static_cast<std::int32_t>(rescale.intercept);
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<Out>(integer_at<Kind>(in, i) * slope + intercept);
    std::memcpy(out + sizeof(Out) * i, &v, sizeof(Out));
  }
}

template <SampleKind Kind, typename Out>
void write_kind(const core::pixels::DecodedFrame& frame, std::size_t count, std::uint8_t* out) {
  const Rescale rescale(frame);
  const std::uint8_t* in = frame.samples.data();
  for (std::size_t i = 0; i < count; ++i) {
    const Out v = static_cast<Out>(rescale(sample_at<Kind>(in, i)));
    std::memcpy(out + sizeof(Out) * i, &v, sizeof(Out));  // the program runs little-endian
  }
}

template <SampleKind Kind>
void write_form(const core::pixels::DecodedFrame& frame, std::size_t count, VoxelForm form,
                std::uint8_t* out) {
  if constexpr (Kind != SampleKind::F32) {
    if (const auto whole = whole_rescale(frame); whole && form != VoxelForm::Float32) {
      if (form == VoxelForm::Int16 && whole->slope == 1 && whole->intercept == 0 &&
          Kind == SampleKind::I16) {
        std::memcpy(out, frame.samples.data(), 2 * count);
      } else if (form == VoxelForm::Int16) {
        write_whole<Kind, std::int16_t>(frame, count, *whole, out);
      } else {
        write_whole<Kind, std::uint16_t>(frame, count, *whole, out);
      }
      return;
    }
  }
  switch (form) {
    case VoxelForm::Int16:
      write_kind<Kind, std::int16_t>(frame, count, out);
      break;
    case VoxelForm::Uint16:
      write_kind<Kind, std::uint16_t>(frame, count, out);
      break;
    case VoxelForm::Float32:
      write_kind<Kind, float>(frame, count, out);
      break;
    case VoxelForm::Binary16:  // not an exact form
      break;
  }
}

}  // namespace

std::size_t bytes_per_voxel(VoxelForm form) {
  return form == VoxelForm::Float32 ? 4 : 2;
}

SliceValues scan_slice_values(const core::pixels::DecodedFrame& frame, std::size_t count) {
  // Integer samples under a whole slope and intercept need no look at each one.
  if (const auto whole = whole_rescale(frame); whole && count > 0) {
    const double a = double(frame.minValue) * double(whole->slope) + double(whole->intercept);
    const double b = double(frame.maxValue) * double(whole->slope) + double(whole->intercept);
    SliceValues values;
    values.range = {static_cast<float>(std::min(a, b)), static_cast<float>(std::max(a, b))};
    return values;
  }
  switch (frame.kind) {
    case SampleKind::U8:
      return scan_kind<SampleKind::U8>(frame, count);
    case SampleKind::U16:
      return scan_kind<SampleKind::U16>(frame, count);
    case SampleKind::I16:
      return scan_kind<SampleKind::I16>(frame, count);
    case SampleKind::F32:
      return scan_kind<SampleKind::F32>(frame, count);
    case SampleKind::Rgb8:  // not a slice of a volume
      break;
  }
  return {};
}

SliceValues merge_slice_values(SliceValues a, const SliceValues& b) {
  a.range.lo = std::min(a.range.lo, b.range.lo);
  a.range.hi = std::max(a.range.hi, b.range.hi);
  a.whole = a.whole && b.whole;
  return a;
}

VoxelForm exact_voxel_form(const SliceValues& values) {
  if (!values.whole) return VoxelForm::Float32;
  if (values.range.lo >= -32767 && values.range.hi <= 32767) return VoxelForm::Int16;
  if (values.range.lo >= 0 && values.range.hi <= 65535) return VoxelForm::Uint16;
  return VoxelForm::Float32;
}

void slice_to_exact(const core::pixels::DecodedFrame& frame, std::size_t count, VoxelForm form,
                    std::uint8_t* out) {
  switch (frame.kind) {
    case SampleKind::U8:
      write_form<SampleKind::U8>(frame, count, form, out);
      break;
    case SampleKind::U16:
      write_form<SampleKind::U16>(frame, count, form, out);
      break;
    case SampleKind::I16:
      write_form<SampleKind::I16>(frame, count, form, out);
      break;
    case SampleKind::F32:
      write_form<SampleKind::F32>(frame, count, form, out);
      break;
    case SampleKind::Rgb8:
      break;
  }
}

}  // namespace lumivane::core::volume
