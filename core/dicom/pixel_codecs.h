#pragma once

// The pixel decoders of the DICOM reader that the toolkit does not bring: JPEG-LS
// (CharLS) and JPEG 2000 (OpenJPEG), each registered with the toolkit's codec list so
// that its frame access and its colour conversion use them like its own decoders. Part of
// the reader (dicom_reader.cpp, frame_decode.cpp); nothing outside core/dicom calls this.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

class DcmPixelSequence;

namespace lumivane::core::dicom::detail {

// Registers the RLE and JPEG decoders of the toolkit and our JPEG-LS and JPEG 2000
// decoders with the toolkit's codec list. Called once, by `prepare_dicom_reader`, before
// any thread decodes a frame.
void register_pixel_codecs();

// The layout a decoder fills: rows × columns samples of `samples` components, each of
// `bytes_per_sample` bytes in little-endian order, interleaved by pixel unless `planar`.
struct FrameLayout {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t samples = 1;
  std::uint32_t bytes_per_sample = 1;
  bool planar = false;

  std::size_t size() const { return std::size_t{rows} * columns * samples * bytes_per_sample; }
};

// Decodes one JPEG-LS or JPEG 2000 code stream into `out` (exactly `layout.size()` bytes).
// The stream's own header is checked against the layout before anything is decoded: a
// stream of another size or component count fails, and so does one whose samples are
// deeper than the layout's. Samples of a lower precision (8-bit samples in a 16-bit
// layout) are written at the layout's width. Fails with a short description of what
// went wrong.
std::expected<void, std::string> decode_jpeg_ls(std::span<const std::uint8_t> stream,
                                                const FrameLayout& layout, std::uint8_t* out);
std::expected<void, std::string> decode_jpeg_2000(std::span<const std::uint8_t> stream,
                                                  const FrameLayout& layout, std::uint8_t* out);

// The fragments that make up frame `index` of an encapsulated pixel data element of
// `frames` frames, given the basic offset table (its raw bytes, possibly empty) and the
// lengths of the fragments that follow it. A single frame takes every fragment. A table
// is used only when each of its entries is the start of a fragment (in increasing order,
// the first 0); a frame then starts at its offset. Otherwise as many fragments as frames
// take one each, and else a frame ends with the fragment whose data ends in the JPEG end
// marker FF D9 (one pad byte after it allowed), before one whose data starts with the
// start marker FF D8, or with the last fragment; `markers` tells that of each fragment. Answers the
// range [first, last) of fragment indices (0 is the first after the table), or fails.
struct FragmentRange {
  std::size_t first = 0;
  std::size_t last = 0;
};
struct FragmentMarkers {
  bool starts_image = false;  // FF D8 first
  bool ends_image = false;    // FF D9 last
};
std::expected<FragmentRange, std::string> frame_fragments(
    std::span<const std::uint8_t> offset_table, std::span<const std::uint32_t> fragment_lengths,
    std::span<const FragmentMarkers> markers, std::uint32_t frames, std::uint32_t index);

// Checks the RLE header of frame `index` before the toolkit's RLE decoder reads it: the
// frame lies in one fragment (as RLE requires), which starts with a header of
// `segments` segment offsets (samples per pixel × bytes per sample), the first 64, each
// not below the one before and none past the fragment's end. The toolkit's decoder trusts
// these offsets and reads where they point. Answers the item of the frame's fragment in
// the sequence (item 0 is the offset table), where the toolkit's decoder is to start:
// left to find it alone, the toolkit cannot without an offset table.
std::expected<std::uint32_t, std::string> check_rle_frame(DcmPixelSequence& sequence,
                                                          std::uint32_t frames, std::uint32_t index,
                                                          std::uint32_t segments);

// Where the toolkit's JPEG decoder is to start reading a frame (the item of its first
// fragment; item 0 is the offset table), and the bytes per sample it decodes the frame's
// stream to (1 up to 8 bits of precision, else 2).
struct JpegFrame {
  std::uint32_t start_item = 0;
  std::uint32_t bytes_per_sample = 1;
};

// Checks the frame header (SOF) of frame `index`'s JPEG stream before the toolkit's JPEG
// decoder reads it, which otherwise fills what its stream holds and leaves the rest: the
// stream's lines, samples per line and components must be the layout's rows, columns and
// samples ("the JPEG stream's size does not match the image's"), and its samples no
// deeper than the layout's 1 or 2 bytes ("the JPEG stream's sample depth does not match
// the image's"). An 8-bit stream in a 2-byte layout is valid; its samples are widened
// after decoding (`widen_samples`).
std::expected<JpegFrame, std::string> check_jpeg_frame(DcmPixelSequence& sequence,
                                                       std::uint32_t frames, std::uint32_t index,
                                                       const FrameLayout& layout);

// Widens `samples` 1-byte samples at the start of `buffer` (which holds twice as many
// bytes) into 2-byte little-endian samples of the same values, in place.
void widen_samples(std::uint8_t* buffer, std::size_t samples);

}  // namespace lumivane::core::dicom::detail
