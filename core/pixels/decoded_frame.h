#pragma once

// One decoded frame of an image: its samples in one of five storage kinds, with the
// rescale and window values of its file, and the forms in which the rest of the program
// reads it (modality values, one stored value, the raw body of the frame route).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/dicom/dicom_reader.h"
#include "core/files/byte_buffer.h"

namespace lumivane::core::pixels {

enum class SampleKind : std::uint8_t {
  U8 = 0,    // unsigned 8-bit
  U16 = 1,   // unsigned 16-bit, little-endian
  I16 = 2,   // signed 16-bit, little-endian
  Rgb8 = 3,  // red, green, blue, 8 bits each
  F32 = 4,   // IEEE single precision, little-endian
};

// Bytes of one pixel of the kind: 1, 2, 2, 3, 4.
std::uint32_t bytes_per_pixel(SampleKind kind);

// Immutable once made; shared between the frame cache and its users.
struct DecodedFrame {
  core::files::ByteBuffer samples;  // row by row from the top, in the layout of `kind`
  double rescaleSlope = 1.0;  // modality value = stored value × slope + intercept
  double rescaleIntercept = 0.0;
  double windowCenter = 0.0;  // the file's first window; not-a-number when it has none
  double windowWidth = 0.0;
  std::uint32_t width = 0;   // columns
  std::uint32_t height = 0;  // rows
  float minValue = 0;        // smallest and largest stored value, before rescale
  float maxValue = 0;
  SampleKind kind = SampleKind::U8;
  bool monochrome1 = false;  // low values display white
};

// Decodes frame `index` (from 0) of an opened file. A grey frame keeps Bits Stored of
// each sample: 8-bit samples masked (U8), 16-bit ones masked (U16) or sign-extended
// (I16) by the pixel representation, 32-bit ones converted to the nearest float (F32);
// a colour frame (more than one sample per pixel, or PALETTE COLOR) becomes Rgb8 with
// slope 1 and intercept 0. Rescale slope (0 and absent read as 1), intercept and the
// first window come from group 0028. Fails with "This image could not be decoded: "
// and the reader's text, "...: {n}-bit samples are not supported." or "...: pixel data
// is too short.".
std::expected<DecodedFrame, std::string> decode_frame_pixels(const core::dicom::DicomFile& file,
                                                             std::uint32_t index);

// One modality value per pixel, in single precision (slope and intercept narrowed to
// float first); an Rgb8 frame gives its red values without rescale. A trailing partial
// sample is ignored.
std::vector<float> convert_samples_to_f32(const DecodedFrame& frame);

// The stored value at (x, y), without rescale (the red value of an Rgb8 frame); callers
// ask only for pixels inside the frame, and one outside it gives not-a-number.
double sample_frame_pixel(const DecodedFrame& frame, std::uint32_t x, std::uint32_t y);

// The body of the frame route: a 64-byte header ("LVF1", width, height, kind, the
// MONOCHROME1 flag, slope, intercept, window center and width, the stored range; all
// little-endian) followed by the samples as they are.
core::files::ByteBuffer encode_frame_response(const DecodedFrame& frame);

}  // namespace lumivane::core::pixels
