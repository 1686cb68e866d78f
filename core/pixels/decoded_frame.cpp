/*
 * Turns the pixel bytes delivered by the DICOM reader into a DecodedFrame and reads such frames
 * back in three forms. decode_frame_pixels collects the rescale and window values, then either
 * takes colour bytes over unchanged or has fill_grey rewrite grey samples in their own buffer. The
 * smallest and largest sample are measured in the same pass as the rewrite, so they describe the
 * stored values before rescale. Readers find their way in the untyped sample bytes by `kind`
 * alone, so the kind, the sample size and the helper chosen in fill_grey must agree.
 */
#include "core/pixels/decoded_frame.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/dicom/decimal_text.h"
#include "core/files/little_endian.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::pixels {

namespace {

constexpr std::string_view kNotDecoded = "This image could not be decoded: ";

// Puts the common prefix before the reason and ends it with exactly one added full stop if it
// lacks one. The prefix also ensures that back() never meets an empty text.
std::unexpected<std::string> not_decoded(std::string_view why) {
  std::string text(kNotDecoded);
  text += why;
  if (text.back() != '.') text += '.';
  return std::unexpected(std::move(text));
}

// The first value of a group 0028 element as a number: the text up to the first
// backslash, white space removed; none when absent or not a finite number.
std::optional<double> first_number(const core::dicom::DicomFile& file, std::uint16_t element) {
  const core::dicom::Element* e = file.find({0x0028, element});
  if (e == nullptr) return std::nullopt;
  const std::string value = file.text(*e);
  // Without a backslash, find gives npos and substr takes the whole text; "40\400" gives "40". The
  // result is a view into `value`, which therefore has to be a named string that outlives it.
  const std::string_view first =
      text::trim_white_space(std::string_view(value).substr(0, value.find('\\')));
  if (first.empty()) return std::nullopt;
  const double number = core::dicom::parse_decimal_text(first);
  // A text that parses to infinity or not-a-number counts as absent, so the caller's default
  // applies.
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// A little-endian 16-bit sample, read and written as one 16-bit word so that the loops
// over samples run on vectors (get_u16 and put_u16 work byte by byte).
inline std::uint16_t load_u16(const std::uint8_t* at) {
  // Copied with memcpy because the byte pointer need not be aligned for a 16-bit read. The swap
  // exists only on big-endian hosts; elsewhere the bytes already lie in the right order.
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}
// Counterpart of load_u16: swaps before the copy, so the buffer stays little-endian on every host.
inline void store_u16(std::uint8_t* at, std::uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(at, &v, 2);
}

// The lowest and highest sample of a frame; both 0 for a frame without samples. Each
// loop below keeps the range in the samples' own type, so that it runs on vectors (the
// file is built with -O3 for them).
struct SampleRange {
  float low = 0;
  float high = 0;
};

// The loops start from an inverted range, such as low 255 and high 0 for 8-bit samples. With no
// samples that start would survive, hence the separate answer for n = 0. Samples of 8 and 16 bits
// convert to float exactly.
template <class T>
SampleRange range_of(std::size_t n, T low, T high) {
  if (n == 0) return {};
  return {static_cast<float>(low), static_cast<float>(high)};
}

// 8-bit samples with the bits above `bits` stored cleared.
SampleRange mask_u8(std::uint8_t* p, std::size_t n, std::uint32_t bits) {
  // `bits` must be 1 to 8, which fill_grey ensures: 8 gives the mask 0xFF, 5 gives 0x1F.
  const auto mask = static_cast<std::uint8_t>(0xFF >> (8 - bits));
  std::uint8_t low = 0xFF, high = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(p[i] & mask);
    p[i] = v;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  return range_of(n, low, high);
}

// Signed 16-bit samples, sign-extended from their top stored bit.
SampleRange sign_extend_i16(std::uint8_t* p, std::size_t n, std::uint32_t bits) {
  // Moves the top stored bit up to bit 15 and back down, the signed right shift copying it into
  // the bits above. With 12 bits stored s is 4: 0x0FFF becomes 0xFFF0, which is -16, and then -1,
  // stored as 0xFFFF. Whatever stood above the stored bits falls off at the cast: 0x1800 becomes
  // 0x8000 and ends as -2048.
  const std::uint32_t s = 16 - bits;
  std::int16_t low = INT16_MAX, high = INT16_MIN;
  for (std::size_t i = 0; i < n; ++i) {
    const auto shifted = static_cast<std::int16_t>(load_u16(p + 2 * i) << s);
    const auto v = static_cast<std::int16_t>(shifted >> s);
    store_u16(p + 2 * i, static_cast<std::uint16_t>(v));
    low = std::min(low, v);
    high = std::max(high, v);
  }
  return range_of(n, low, high);
}

// Unsigned 16-bit samples with the bits above `bits` stored cleared.
SampleRange mask_u16(std::uint8_t* p, std::size_t n, std::uint32_t bits) {
  // Same scheme as mask_u8 for `bits` from 1 to 16: 12 stored bits give 0x0FFF, so 0xF123 becomes
  // 0x0123.
  const auto mask = static_cast<std::uint16_t>(0xFFFF >> (16 - bits));
  std::uint16_t low = 0xFFFF, high = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint16_t>(load_u16(p + 2 * i) & mask);
    store_u16(p + 2 * i, v);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  return range_of(n, low, high);
}

// 32-bit integer samples, turned into floats in place.
SampleRange integers_to_f32(std::uint8_t* p, std::size_t n, bool is_signed) {
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    // Each sample is read whole before its float is written over the same four bytes, which is
    // what allows the conversion in place. A float holds integers exactly up to 16777216; 16777217
    // is rounded to 16777216.
    const std::uint32_t raw = core::files::get_u32(p + 4 * i);
    const float v =
        is_signed ? static_cast<float>(static_cast<std::int32_t>(raw)) : static_cast<float>(raw);
    core::files::put_f32(p + 4 * i, v);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  return range_of(n, low, high);
}

// Masks, sign-extends or converts the n samples of a grey frame, in place, and hands
// them to `frame`.
std::expected<void, std::string> fill_grey(DecodedFrame& frame, core::dicom::FramePixels& pixels) {
  // Widened before the multiplication, so that the product is not formed in a narrower type.
  const std::size_t n = std::size_t{pixels.rows} * pixels.columns;
  // Keeps b between 1 and the allocated width, so the shifts in the helpers stay inside their
  // range. A file that says 16 stored bits in 8 allocated ones is read with 8.
  std::uint32_t b = std::min(pixels.bits_stored, pixels.bits_allocated);
  if (b == 0) b = 1;
  const bool is_signed = pixels.pixel_representation == 1;
  std::size_t size = 0;
  switch (pixels.bits_allocated) {
    case 8:
      frame.kind = SampleKind::U8;
      size = 1;
      break;
    case 16:
      frame.kind = is_signed ? SampleKind::I16 : SampleKind::U16;
      size = 2;
      break;
    case 32:
      frame.kind = SampleKind::F32;
      size = 4;
      break;
    default:
      return not_decoded(std::to_string(pixels.bits_allocated) + "-bit samples are not supported.");
  }
  // Tested before the helpers run, since they trust n and do no bounds check of their own. A 512 ×
  // 512 frame of 16-bit samples needs 524288 bytes.
  if (pixels.bytes.size() < n * size) return not_decoded("pixel data is too short.");
  pixels.bytes.shrink(n * size);  // surplus bytes are dropped
  std::uint8_t* p = pixels.bytes.data();
  // The choice follows the switch above: size 1 is U8, size 2 is I16 or U16 by the sign flag, and
  // what remains is the 32-bit case. Each helper changes the buffer and returns the range of the
  // changed values.
  const SampleRange range = size == 1                ? mask_u8(p, n, b)
                            : size == 2 && is_signed ? sign_extend_i16(p, n, b)
                            : size == 2              ? mask_u16(p, n, b)
                                                     : integers_to_f32(p, n, is_signed);
  // Moved only after the helper is done, because `p` points into this buffer.
  frame.samples = std::move(pixels.bytes);
  frame.minValue = range.low;
  frame.maxValue = range.high;
  return {};
}

}  // namespace

// The return after the switch answers a value outside the enumerators. It is not 0, because
// convert_samples_to_f32 divides by the result.
std::uint32_t bytes_per_pixel(SampleKind kind) {
  switch (kind) {
    case SampleKind::U8:
      return 1;
    case SampleKind::U16:
    case SampleKind::I16:
      return 2;
    case SampleKind::Rgb8:
      return 3;
    case SampleKind::F32:
      return 4;
  }
  return 1;
}

// Fills in the values shared by both paths first; the colour path then overrides those that have
// no meaning for it, and the grey path leaves them and adds kind, samples and range.
std::expected<DecodedFrame, std::string> decode_frame_pixels(const core::dicom::DicomFile& file,
                                                             std::uint32_t index) {
  auto pixels = file.decode_frame(index);
  if (!pixels) return not_decoded(pixels.error());

  DecodedFrame frame;
  const auto slope = first_number(file, 0x1053);
  // A slope of 0 would turn every pixel into the intercept, so it is replaced by 1 like a missing
  // one.
  frame.rescaleSlope = slope && *slope != 0 ? *slope : 1.0;
  frame.rescaleIntercept = first_number(file, 0x1052).value_or(0.0);
  // Not-a-number marks a missing window, since 0 is a possible center and could not be told from a
  // real value.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  frame.windowCenter = first_number(file, 0x1050).value_or(kNaN);
  frame.windowWidth = first_number(file, 0x1051).value_or(kNaN);
  frame.monochrome1 = pixels->photometric == "MONOCHROME1";
  frame.width = pixels->columns;
  frame.height = pixels->rows;

  // Colour bytes are taken over as they are, with the full 0 to 255 as range instead of a measured
  // one. The rescale values read above are reset, so that no reader applies them to colours.
  if (pixels->rgb) {
    frame.kind = SampleKind::Rgb8;
    frame.samples = std::move(pixels->bytes);
    frame.rescaleSlope = 1.0;
    frame.rescaleIntercept = 0.0;
    frame.minValue = 0.0f;
    frame.maxValue = 255.0f;
    frame.monochrome1 = false;
    return frame;
  }
  if (auto filled = fill_grey(frame, *pixels); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  return frame;
}

std::vector<float> convert_samples_to_f32(const DecodedFrame& frame) {
  const auto slope = static_cast<float>(frame.rescaleSlope);
  const auto intercept = static_cast<float>(frame.rescaleIntercept);
  const std::size_t size = bytes_per_pixel(frame.kind);
  // Whole-number division drops an incomplete sample at the end, so the loops below never read
  // past the buffer.
  const std::size_t n = frame.samples.size() / size;
  const std::uint8_t* in = frame.samples.data();
  std::vector<float> values(n);
  switch (frame.kind) {
    case SampleKind::U8:
      for (std::size_t i = 0; i < n; ++i) values[i] = float(in[i]) * slope + intercept;
      break;
    case SampleKind::U16:
      // A stored 1064 with slope 1 and intercept -1024 gives 40.
      for (std::size_t i = 0; i < n; ++i)
        values[i] = float(core::files::get_u16(in + 2 * i)) * slope + intercept;
      break;
    case SampleKind::I16:
      for (std::size_t i = 0; i < n; ++i) {
        // The cast to a signed type must come before the one to float: 0xFFFF has to count as -1,
        // not 65535.
        values[i] =
            float(static_cast<std::int16_t>(core::files::get_u16(in + 2 * i))) * slope + intercept;
      }
      break;
    case SampleKind::Rgb8:
      for (std::size_t i = 0; i < n; ++i) values[i] = float(in[3 * i]);
      break;
    case SampleKind::F32:
      for (std::size_t i = 0; i < n; ++i) {
        // The four bytes are already a float's bit pattern, written by integers_to_f32, so they
        // are reinterpreted and not converted.
        values[i] = std::bit_cast<float>(core::files::get_u32(in + 4 * i)) * slope + intercept;
      }
      break;
  }
  return values;
}

double sample_frame_pixel(const DecodedFrame& frame, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = std::size_t{x} + std::size_t{y} * frame.width;
  const std::size_t size = bytes_per_pixel(frame.kind);
  // x needs its own test, because an x past the row would land in the next one: at width 4, (4, 0)
  // has the same index as (0, 1). A y past the last row is caught by the buffer size.
  if (x >= frame.width || (i + 1) * size > frame.samples.size()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const std::uint8_t* at = frame.samples.data() + i * size;
  switch (frame.kind) {
    case SampleKind::U8:
    case SampleKind::Rgb8:
      return at[0];
    case SampleKind::U16:
      return core::files::get_u16(at);
    case SampleKind::I16:
      return static_cast<std::int16_t>(core::files::get_u16(at));
    case SampleKind::F32:
      return std::bit_cast<float>(core::files::get_u32(at));
  }
  return 0;
}

core::files::ByteBuffer encode_frame_response(const DecodedFrame& frame) {
  core::files::ByteBuffer body(64 + frame.samples.size());
  std::uint8_t* h = body.data();
  // Cleared first, so that bytes 14, 15 and 56 to 63, which nothing below writes, go out as 0.
  std::fill(h, h + 64, std::uint8_t{0});
  h[0] = 'L';
  h[1] = 'V';
  h[2] = 'F';
  h[3] = '1';
  core::files::put_u32(h + 4, frame.width);
  core::files::put_u32(h + 8, frame.height);
  // The enumerator's number is part of the format, so renumbering SampleKind changes what readers
  // of the body see.
  h[12] = static_cast<std::uint8_t>(frame.kind);
  h[13] = frame.monochrome1 ? 1 : 0;
  core::files::put_f64(h + 16, frame.rescaleSlope);
  core::files::put_f64(h + 24, frame.rescaleIntercept);
  // A missing window travels as not-a-number, as it is held in the frame.
  core::files::put_f64(h + 32, frame.windowCenter);
  core::files::put_f64(h + 40, frame.windowWidth);
  core::files::put_f32(h + 48, frame.minValue);
  core::files::put_f32(h + 52, frame.maxValue);
  std::copy(frame.samples.begin(), frame.samples.end(), h + 64);
  return body;
}

}  // namespace lumivane::core::pixels
