#include "core/dicom/pixel_codecs.h"

// clang-format off
#include <dcmtk/config/osconfig.h>  // must come first
// clang-format on
#include <charls/charls.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "core/files/byte_buffer.h"
#include "core/files/little_endian.h"

namespace lumivane::core::dicom::detail {

namespace {

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// Sample `i` of component `c` in the layout: its byte offset.
std::size_t sample_offset(const FrameLayout& layout, std::size_t pixel, std::size_t component) {
  const std::size_t pixels = std::size_t{layout.rows} * layout.columns;
  const std::size_t index =
      layout.planar ? component * pixels + pixel : pixel * layout.samples + component;
  return index * layout.bytes_per_sample;
}

void put_sample(const FrameLayout& layout, std::uint8_t* out, std::size_t pixel,
                std::size_t component, std::uint32_t value) {
  std::uint8_t* at = out + sample_offset(layout, pixel, component);
  for (std::uint32_t b = 0; b < layout.bytes_per_sample; ++b) at[b] = (value >> (8 * b)) & 0xFF;
}

std::uint32_t get_sample(const FrameLayout& layout, const std::uint8_t* in, std::size_t pixel,
                         std::size_t component) {
  const std::uint8_t* at = in + sample_offset(layout, pixel, component);
  std::uint32_t value = 0;
  for (std::uint32_t b = 0; b < layout.bytes_per_sample; ++b)
    value |= std::uint32_t{at[b]} << (8 * b);
  return value;
}

}  // namespace

void widen_samples(std::uint8_t* buffer, std::size_t samples) {
  // From the last sample back, so that no sample is overwritten before it is read.
  for (std::size_t i = samples; i-- > 0;) {
    buffer[2 * i] = buffer[i];
    buffer[2 * i + 1] = 0;
  }
}

// ---- JPEG-LS ----------------------------------------------------------------------------

std::expected<void, std::string> decode_jpeg_ls(std::span<const std::uint8_t> stream,
                                                const FrameLayout& layout, std::uint8_t* out) {
  try {
    charls::jpegls_decoder decoder;
    decoder.source(stream.data(), stream.size());
    decoder.read_header();
    const charls::frame_info info = decoder.frame_info();
    if (info.width != layout.columns || info.height != layout.rows ||
        static_cast<std::uint32_t>(info.component_count) != layout.samples) {
      return fail("the JPEG-LS stream's size does not match the image's");
    }
    // A precision below the image's is valid (8-bit samples in 16 bits allocated): the
    // samples are widened to the image's. A deeper one does not fit.
    FrameLayout from = layout;
    from.bytes_per_sample = info.bits_per_sample <= 8 ? 1 : 2;
    if (from.bytes_per_sample > layout.bytes_per_sample) {
      return fail("the JPEG-LS stream's sample depth does not match the image's");
    }
    // CharLS lays out the components of a non-interleaved stream plane by plane, and
    // those of an interleaved one pixel by pixel.
    from.planar = layout.samples > 1 ? decoder.interleave_mode() == charls::interleave_mode::none
                                     : layout.planar;
    const std::size_t size = decoder.destination_size();
    if (size != from.size()) return fail("the JPEG-LS stream's size does not match the image's");
    const std::size_t pixels = std::size_t{layout.rows} * layout.columns;
    if (from.planar == layout.planar) {
      decoder.decode(out, size);
      if (from.bytes_per_sample < layout.bytes_per_sample)
        widen_samples(out, pixels * layout.samples);
      return {};
    }
    core::files::ByteBuffer decoded(size);  // written in full by the decoder
    decoder.decode(decoded.data(), decoded.size());
    for (std::size_t p = 0; p < pixels; ++p) {
      for (std::size_t c = 0; c < layout.samples; ++c) {
        put_sample(layout, out, p, c, get_sample(from, decoded.data(), p, c));
      }
    }
    return {};
  } catch (const charls::jpegls_error& e) {
    return fail(std::string("JPEG-LS: ") + e.what());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

// ---- JPEG 2000 ----------------------------------------------------------------------------

namespace {

struct MemoryInput {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

OPJ_SIZE_T read_input(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  const std::size_t n = std::min<std::size_t>(size, in->bytes.size() - in->pos);
  if (n == 0) return static_cast<OPJ_SIZE_T>(-1);
  std::memcpy(buffer, in->bytes.data() + in->pos, n);
  in->pos += n;
  return n;
}

OPJ_OFF_T skip_input(OPJ_OFF_T size, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  if (size < 0) return -1;
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(size), in->bytes.size() - in->pos);
  in->pos += n;
  return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL seek_input(OPJ_OFF_T to, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  if (to < 0 || static_cast<std::uint64_t>(to) > in->bytes.size()) return OPJ_FALSE;
  in->pos = static_cast<std::size_t>(to);
  return OPJ_TRUE;
}

void keep_message(const char* text, void* user) {
  auto* message = static_cast<std::string*>(user);
  if (message->empty() && text != nullptr) {
    *message = text;
    while (!message->empty() && (message->back() == '\n' || message->back() == ' ')) {
      message->pop_back();
    }
  }
}

void ignore_message(const char*, void*) {}

struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

}  // namespace

std::expected<void, std::string> decode_jpeg_2000(std::span<const std::uint8_t> stream,
                                                  const FrameLayout& layout, std::uint8_t* out) {
  // A JP2 file starts with its signature box; anything else is read as a bare code stream.
  static constexpr std::uint8_t kJp2Signature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
  const bool jp2 = stream.size() >= sizeof kJp2Signature &&
                   std::memcmp(stream.data(), kJp2Signature, sizeof kJp2Signature) == 0;
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(
      opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return fail("JPEG 2000: no decoder");
  std::string message;
  opj_set_error_handler(codec.get(), keep_message, &message);
  opj_set_warning_handler(codec.get(), ignore_message, nullptr);
  opj_set_info_handler(codec.get(), ignore_message, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) return fail("JPEG 2000: no decoder");
  // JPEG 2000 is by far the slowest syntax to decode; OpenJPEG splits one frame's code
  // blocks over threads of its own (made for this frame, at most 8).
  opj_codec_set_threads(codec.get(),
                        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));

  MemoryInput input{stream};
  std::unique_ptr<opj_stream_t, StreamDeleter> in(opj_stream_create(1 << 16, OPJ_TRUE));
  if (!in) return fail("out of memory");
  opj_stream_set_user_data(in.get(), &input, nullptr);
  opj_stream_set_user_data_length(in.get(), stream.size());
  opj_stream_set_read_function(in.get(), read_input);
  opj_stream_set_skip_function(in.get(), skip_input);
  opj_stream_set_seek_function(in.get(), seek_input);

  opj_image_t* raw_image = nullptr;
  const bool header = opj_read_header(in.get(), codec.get(), &raw_image);
  std::unique_ptr<opj_image_t, ImageDeleter> image(raw_image);
  if (!header || !image) return fail("JPEG 2000: " + (message.empty() ? "bad header" : message));
  // Checked before anything is decoded: the stream must hold exactly the image's frame.
  if (image->numcomps != layout.samples || image->x1 - image->x0 != layout.columns ||
      image->y1 - image->y0 != layout.rows) {
    return fail("the JPEG 2000 stream's size does not match the image's");
  }
  for (std::uint32_t c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.dx != 1 || comp.dy != 1) return fail("subsampled JPEG 2000 components");
    // A precision below the image's is valid; its samples are written at the image's width.
    if (comp.prec == 0 || comp.prec > 8 * layout.bytes_per_sample) {
      return fail("the JPEG 2000 stream's sample depth does not match the image's");
    }
  }
  if (!opj_decode(codec.get(), in.get(), image.get()) ||
      !opj_end_decompress(codec.get(), in.get())) {
    return fail("JPEG 2000: " + (message.empty() ? "the code stream does not decode" : message));
  }
  const std::size_t pixels = std::size_t{layout.rows} * layout.columns;
  for (std::uint32_t c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.data == nullptr || std::size_t{comp.w} * comp.h != pixels) {
      return fail("the JPEG 2000 stream's size does not match the image's");
    }
    for (std::size_t p = 0; p < pixels; ++p) {
      // A signed sample keeps its two's complement form within the allocated bytes.
      put_sample(layout, out, p, c, static_cast<std::uint32_t>(comp.data[p]));
    }
  }
  return {};
}

// ---- fragments of a frame -------------------------------------------------------------------

namespace {

// Whether the offset table names a fragment start for every frame, in increasing order,
// the first frame at the first fragment. A table is only a hint: tables whose entries lie
// a few bytes past the fragments they mean are written in the wild, and read as they
// stand they give each frame the next one's fragments.
bool offset_table_fits(std::span<const std::uint8_t> offset_table,
                       std::span<const std::uint32_t> fragment_lengths, std::uint32_t frames) {
  if (offset_table.size() < 4 * std::size_t{frames}) return false;
  std::uint64_t at = 0;  // of the fragment's item, from the first fragment's item
  std::size_t fragment = 0;
  for (std::uint32_t k = 0; k < frames; ++k) {
    const std::uint64_t offset = core::files::get_u32(offset_table.data() + 4 * k);
    if (k == 0 ? offset != 0 : offset <= at) return false;
    while (fragment < fragment_lengths.size() && at < offset) {
      at += 8 + std::uint64_t{fragment_lengths[fragment++]};
    }
    if (at != offset || fragment >= fragment_lengths.size()) return false;
  }
  return true;
}

}  // namespace

std::expected<FragmentRange, std::string> frame_fragments(
    std::span<const std::uint8_t> offset_table, std::span<const std::uint32_t> fragment_lengths,
    std::span<const FragmentMarkers> markers, std::uint32_t frames, std::uint32_t index) {
  const std::size_t count = fragment_lengths.size();
  if (count == 0) return fail("the pixel data holds no fragments");
  if (index >= frames) return fail("the frame is not in the pixel data");
  if (frames == 1) return FragmentRange{0, count};
  if (offset_table_fits(offset_table, fragment_lengths, frames)) {
    auto offset = [&](std::size_t k) -> std::uint64_t {
      return core::files::get_u32(offset_table.data() + 4 * k);
    };
    const std::uint64_t begin = offset(index);
    const std::uint64_t end = index + 1 < frames ? offset(index + 1) : UINT64_MAX;
    FragmentRange range{count, count};
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (at >= begin && at < end) {
        if (range.first == count) range.first = i;
        range.last = i + 1;
      }
      at += 8 + std::uint64_t{fragment_lengths[i]};
    }
    return range;
  }
  if (count == frames) return FragmentRange{index, index + 1};
  // A frame ends with the fragment that ends its stream, before one that starts another,
  // or with the last fragment.
  std::size_t first = 0;
  std::uint32_t frame = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool last = markers[i].ends_image || i + 1 == count || markers[i + 1].starts_image;
    if (!last) continue;
    if (frame == index) return FragmentRange{first, i + 1};
    ++frame;
    first = i + 1;
  }
  return fail("the frame's fragments cannot be told apart");
}

// ---- fragments in the toolkit's pixel sequence ------------------------------------------------

namespace {

// The raw bytes of item `i` of the sequence (0 is the offset table); none when it does
// not load.
std::optional<std::span<const std::uint8_t>> item_bytes(DcmPixelSequence& sequence,
                                                        unsigned long i) {
  DcmPixelItem* item = nullptr;
  Uint8* data = nullptr;
  if (sequence.getItem(item, i).bad() || item == nullptr) return std::nullopt;
  if (item->getLength() == 0) return std::span<const std::uint8_t>();
  if (item->getUint8Array(data).bad() || data == nullptr) return std::nullopt;
  return std::span<const std::uint8_t>(data, item->getLength());
}

// The fragments of frame `index`: their bytes, in order, and the index of the first
// among all fragments (0 is the first after the offset table).
struct FrameFragments {
  std::size_t first = 0;
  std::vector<std::span<const std::uint8_t>> bytes;
};

std::expected<FrameFragments, std::string> fragments_of_frame(DcmPixelSequence& sequence,
                                                              std::uint32_t frames,
                                                              std::uint32_t index) {
  const unsigned long items = sequence.card();
  if (items < 2) return fail("the pixel data holds no fragments");
  const auto table = item_bytes(sequence, 0);
  std::vector<std::span<const std::uint8_t>> fragments;
  std::vector<std::uint32_t> lengths;
  std::vector<FragmentMarkers> markers(items - 1);
  for (unsigned long i = 1; i < items; ++i) {
    const auto bytes = item_bytes(sequence, i);
    if (!bytes) return fail("a fragment of the pixel data does not read");
    fragments.push_back(*bytes);
    lengths.push_back(static_cast<std::uint32_t>(bytes->size()));
    std::size_t end = bytes->size();
    if (end >= 3 && (*bytes)[end - 1] == 0) --end;  // one pad byte
    markers[i - 1].starts_image = bytes->size() >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xD8;
    markers[i - 1].ends_image = end >= 2 && (*bytes)[end - 2] == 0xFF && (*bytes)[end - 1] == 0xD9;
  }
  auto range = frame_fragments(table ? *table : std::span<const std::uint8_t>(), lengths, markers,
                               frames, index);
  if (!range) return std::unexpected(std::move(range.error()));
  return FrameFragments{range->first,
                        std::vector<std::span<const std::uint8_t>>(
                            fragments.begin() + static_cast<std::ptrdiff_t>(range->first),
                            fragments.begin() + static_cast<std::ptrdiff_t>(range->last))};
}

// The item of a fragment in the toolkit's pixel sequence, where item 0 is the offset table.
std::uint32_t item_of_fragment(std::size_t fragment) {
  return static_cast<std::uint32_t>(fragment + 1);
}

}  // namespace

std::expected<std::uint32_t, std::string> check_rle_frame(DcmPixelSequence& sequence,
                                                          std::uint32_t frames, std::uint32_t index,
                                                          std::uint32_t segments) {
  auto fragments = fragments_of_frame(sequence, frames, index);
  if (!fragments) return std::unexpected(std::move(fragments.error()));
  if (fragments->bytes.size() != 1) return fail("an RLE frame must lie in one fragment");
  const std::span<const std::uint8_t> f = fragments->bytes.front();
  auto u32 = [&](std::size_t at) { return core::files::get_u32(f.data() + at); };
  if (f.size() < 64 || u32(0) != segments || segments == 0 || segments > 15) {
    return fail("the RLE header does not fit the image");
  }
  std::uint32_t previous = 64;
  for (std::uint32_t s = 0; s < segments; ++s) {
    const std::uint32_t offset = u32(4 + 4 * s);
    if ((s == 0 && offset != 64) || offset < previous || offset > f.size()) {
      return fail("the RLE header is damaged");
    }
    previous = offset;
  }
  return item_of_fragment(fragments->first);
}

// ---- JPEG frame headers ---------------------------------------------------------------------

namespace {

// The bytes of a frame's fragments read as one stream.
class JoinedFragments {
 public:
  explicit JoinedFragments(std::span<const std::span<const std::uint8_t>> fragments)
      : fragments_(fragments) {}

  // The byte at `pos`, or none past the end.
  std::optional<std::uint8_t> at(std::uint64_t pos) const {
    for (const auto& f : fragments_) {
      if (pos < f.size()) return f[pos];
      pos -= f.size();
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> u16(std::uint64_t pos) const {
    const auto hi = at(pos), lo = at(pos + 1);
    if (!hi || !lo) return std::nullopt;
    return std::uint32_t{*hi} << 8 | *lo;
  }

 private:
  std::span<const std::span<const std::uint8_t>> fragments_;
};

struct JpegFrameHeader {
  std::uint32_t precision = 0;
  std::uint32_t lines = 0;
  std::uint32_t samples_per_line = 0;
  std::uint32_t components = 0;
};

// The frame header (SOF) of a JPEG stream: its marker segments are walked from the start
// of image to the first start-of-frame marker; none when the stream ends, or its scan
// starts, before one.
std::optional<JpegFrameHeader> read_jpeg_frame_header(const JoinedFragments& in) {
  if (in.at(0) != 0xFF || in.at(1) != 0xD8) return std::nullopt;
  std::uint64_t pos = 2;
  for (;;) {
    // A marker: 0xFF, any number of fill bytes 0xFF, then its code.
    if (in.at(pos) != 0xFF) return std::nullopt;
    std::optional<std::uint8_t> code;
    do {
      code = in.at(++pos);
    } while (code == 0xFF);
    if (!code) return std::nullopt;
    ++pos;
    if (*code == 0x01 || (*code >= 0xD0 && *code <= 0xD8)) continue;  // no segment follows
    if (*code == 0xD9 || *code == 0xDA) return std::nullopt;          // end of image, scan
    const auto length = in.u16(pos);
    if (!length || *length < 2) return std::nullopt;
    // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
    if (*code >= 0xC0 && *code <= 0xCF && *code != 0xC4 && *code != 0xC8 && *code != 0xCC) {
      const auto precision = in.at(pos + 2);
      const auto lines = in.u16(pos + 3);
      const auto samples_per_line = in.u16(pos + 5);
      const auto components = in.at(pos + 7);
      if (!precision || !lines || !samples_per_line || !components) return std::nullopt;
      return JpegFrameHeader{*precision, *lines, *samples_per_line, *components};
    }
    pos += *length;
  }
}

}  // namespace

std::expected<JpegFrame, std::string> check_jpeg_frame(DcmPixelSequence& sequence,
                                                       std::uint32_t frames, std::uint32_t index,
                                                       const FrameLayout& layout) {
  auto fragments = fragments_of_frame(sequence, frames, index);
  if (!fragments) return std::unexpected(std::move(fragments.error()));
  const auto header = read_jpeg_frame_header(JoinedFragments(fragments->bytes));
  if (!header) return fail("the JPEG stream has no frame header");
  if (header->lines != layout.rows || header->samples_per_line != layout.columns ||
      header->components != layout.samples) {
    return fail("the JPEG stream's size does not match the image's");
  }
  const std::uint32_t bytes = header->precision <= 8 ? 1 : 2;
  if (header->precision == 0 || header->precision > 16 || layout.bytes_per_sample < 1 ||
      layout.bytes_per_sample > 2 || bytes > layout.bytes_per_sample) {
    return fail("the JPEG stream's sample depth does not match the image's");
  }
  return JpegFrame{item_of_fragment(fragments->first), bytes};
}

// ---- registration with the toolkit ----------------------------------------------------------

namespace {

class NoRepresentationParameter : public DcmRepresentationParameter {
 public:
  DcmRepresentationParameter* clone() const override {
    return new NoRepresentationParameter(*this);
  }
  const char* className() const override { return "NoRepresentationParameter"; }
  OFBool operator==(const DcmRepresentationParameter& other) const override {
    return std::string_view(other.className()) == className();
  }
};

class NoCodecParameter : public DcmCodecParameter {
 public:
  DcmCodecParameter* clone() const override { return new NoCodecParameter(*this); }
  const char* className() const override { return "NoCodecParameter"; }
};

using StreamDecoder = std::expected<void, std::string> (*)(std::span<const std::uint8_t>,
                                                           const FrameLayout&, std::uint8_t*);

// A decoder of one frame at a time for the toolkit's codec list. Whole-image decoding
// and encoding are refused: the program asks for frames only.
class FrameDecoderCodec : public DcmCodec {
 public:
  FrameDecoderCodec(E_TransferSyntax lossless, E_TransferSyntax lossy, StreamDecoder decoder,
                    bool transform_gives_rgb)
      : lossless_(lossless),
        lossy_(lossy),
        decode_(decoder),
        transform_gives_rgb_(transform_gives_rgb) {}

  OFCondition decode(const DcmRepresentationParameter*, DcmPixelSequence*, DcmPolymorphOBOW&,
                     const DcmCodecParameter*, const DcmStack&, OFBool&) const override {
    return EC_IllegalCall;
  }

  OFCondition decodeFrame(const DcmRepresentationParameter*, DcmPixelSequence* sequence,
                          const DcmCodecParameter*, DcmItem* dataset, Uint32 frameNo,
                          Uint32& startFragment, void* buffer, Uint32 bufSize,
                          OFString& decompressedColorModel) const override {
    if (sequence == nullptr || dataset == nullptr || buffer == nullptr) return EC_IllegalCall;
    Uint16 rows = 0, columns = 0, samples = 0, bits_allocated = 0, planar = 0;
    if (dataset->findAndGetUint16(DCM_Rows, rows).bad() ||
        dataset->findAndGetUint16(DCM_Columns, columns).bad() ||
        dataset->findAndGetUint16(DCM_SamplesPerPixel, samples).bad() ||
        dataset->findAndGetUint16(DCM_BitsAllocated, bits_allocated).bad()) {
      return EC_MissingAttribute;
    }
    if (bits_allocated != 8 && bits_allocated != 16) return EC_CannotChangeRepresentation;
    dataset->findAndGetUint16(DCM_PlanarConfiguration, planar);
    Sint32 frames = 1;
    dataset->findAndGetSint32(DCM_NumberOfFrames, frames);
    if (frames < 1) frames = 1;

    const FrameLayout layout{rows, columns, samples, bits_allocated / 8u,
                             samples > 1 && planar == 1};
    if (layout.size() > bufSize) return EC_IllegalCall;

    auto fragments = fragments_of_frame(*sequence, static_cast<std::uint32_t>(frames), frameNo);
    if (!fragments) return makeOFCondition(0, 1, OF_error, fragments.error().c_str());
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> stream;
    if (fragments->bytes.size() == 1) {
      stream = fragments->bytes.front();
    } else {
      for (const auto& f : fragments->bytes) joined.insert(joined.end(), f.begin(), f.end());
      stream = joined;
    }

    auto decoded = decode_(stream, layout, static_cast<std::uint8_t*>(buffer));
    if (!decoded) return makeOFCondition(0, 2, OF_error, decoded.error().c_str());
    startFragment = 0;  // each frame finds its own fragments
    return determineDecompressedColorModel(nullptr, sequence, nullptr, dataset,
                                           decompressedColorModel);
  }

  OFCondition encode(const Uint16*, const Uint32, const DcmRepresentationParameter*,
                     DcmPixelSequence*&, const DcmCodecParameter*, DcmStack&,
                     OFBool&) const override {
    return EC_IllegalCall;
  }

  OFCondition encode(const E_TransferSyntax, const DcmRepresentationParameter*, DcmPixelSequence*,
                     const DcmRepresentationParameter*, DcmPixelSequence*&,
                     const DcmCodecParameter*, DcmStack&, OFBool&) const override {
    return EC_IllegalCall;
  }

  OFBool canChangeCoding(const E_TransferSyntax from, const E_TransferSyntax to) const override {
    return (from == lossless_ || from == lossy_) && !DcmXfer(to).isEncapsulated();
  }

  // The photometric interpretation of the data set, except that a JPEG 2000 stream with
  // its multiple-component transform (YBR_ICT, YBR_RCT) decodes to RGB.
  OFCondition determineDecompressedColorModel(const DcmRepresentationParameter*, DcmPixelSequence*,
                                              const DcmCodecParameter*, DcmItem* dataset,
                                              OFString& decompressedColorModel) const override {
    if (dataset == nullptr) return EC_IllegalCall;
    OFCondition status =
        dataset->findAndGetOFString(DCM_PhotometricInterpretation, decompressedColorModel);
    if (status.bad()) return status;
    if (transform_gives_rgb_ &&
        (decompressedColorModel == "YBR_ICT" || decompressedColorModel == "YBR_RCT")) {
      decompressedColorModel = "RGB";
    }
    return EC_Normal;
  }

 private:
  E_TransferSyntax lossless_;
  E_TransferSyntax lossy_;
  StreamDecoder decode_;
  bool transform_gives_rgb_;
};

}  // namespace

void register_pixel_codecs() {
  DcmRLEDecoderRegistration::registerCodecs();
  // JPEG: a YBR frame comes out as RGB, and the decoder says so (its colour model).
  DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation);
  static const NoRepresentationParameter representation;
  static const NoCodecParameter parameter;
  static const FrameDecoderCodec jpeg_ls(EXS_JPEGLSLossless, EXS_JPEGLSLossy, decode_jpeg_ls,
                                         false);
  static const FrameDecoderCodec jpeg_2000(EXS_JPEG2000LosslessOnly, EXS_JPEG2000, decode_jpeg_2000,
                                           true);
  DcmCodecList::registerCodec(&jpeg_ls, &representation, &parameter);
  DcmCodecList::registerCodec(&jpeg_2000, &representation, &parameter);
}

}  // namespace lumivane::core::dicom::detail
