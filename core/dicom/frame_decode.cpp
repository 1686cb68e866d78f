// Decoding one frame of a read file's pixel data (`DicomFile::decode_frame`): native
// data, the toolkit's RLE and JPEG decoders (each frame checked first, pixel_codecs.h),
// our JPEG-LS and JPEG 2000 decoders, and colour through the toolkit's image layer.

#include "core/dicom/dicom_reader.h"

// clang-format off
#include <dcmtk/config/osconfig.h>  // must come first
// clang-format on
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h>  // colour images for DicomImage
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "core/dicom/dicom_file_impl.h"
#include "core/dicom/pixel_codecs.h"
#include "core/files/little_endian.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::dicom {

namespace {

// The largest frame the reader decodes, in bytes: beyond anything the library accepts.
constexpr std::uint64_t kMaxDecodedFrameBytes = std::uint64_t{1} << 30;

std::unexpected<std::string> decode_failure(std::string text) {
  return std::unexpected(std::move(text));
}

std::string condition_text(const OFCondition& status) {
  return text::clean_utf8(status.text() != nullptr ? status.text() : "unknown failure");
}

// The toolkit's JPEG syntaxes, which its own decoder reads (not JPEG-LS, not JPEG 2000).
bool is_toolkit_jpeg(E_TransferSyntax syntax) {
  switch (syntax) {
    case EXS_JPEGProcess1:
    case EXS_JPEGProcess2_4:
    case EXS_JPEGProcess6_8:
    case EXS_JPEGProcess10_12:
    case EXS_JPEGProcess14:
    case EXS_JPEGProcess14SV1:
      return true;
    default:
      return false;
  }
}

// The one frame that `image` holds as RGB bytes, rows × columns × 3.
std::expected<core::files::ByteBuffer, std::string> rgb_of(DicomImage& image,
                                                           const FramePixels& frame) {
  if (image.getStatus() != EIS_Normal) {
    return decode_failure(std::string("colour frame: ") + DicomImage::getString(image.getStatus()));
  }
  if (image.isMonochrome()) return decode_failure("the colour frame decodes as grey");
  const std::size_t size = std::size_t{frame.rows} * frame.columns * 3;
  if (image.getWidth() != frame.columns || image.getHeight() != frame.rows ||
      image.getOutputDataSize(8) != size) {
    return decode_failure("the colour frame's size does not match the image's");
  }
  core::files::ByteBuffer rgb(size);  // written in full by the image layer
  if (!image.getOutputData(rgb.data(), rgb.size(), 8, 0, 0)) {
    return decode_failure("the colour frame does not convert to RGB");
  }
  return rgb;
}

// A native colour frame through the toolkit's image layer, which converts YBR and
// palette colour and reads either planar configuration. Only this frame is read.
std::expected<core::files::ByteBuffer, std::string> native_rgb_frame(DcmDataset& data_set,
                                                                     const FramePixels& frame,
                                                                     std::uint32_t index) {
  DicomImage image(&data_set, data_set.getOriginalXfer(), CIF_UsePartialAccessToPixelData, index,
                   1);
  return rgb_of(image, frame);
}

// A decoded colour frame (`samples`, little-endian, as the decoder laid them out)
// through the toolkit's image layer. The image layer would decode a compressed frame
// itself, but it cannot find a frame after the first when frames span several fragments
// and the offset table is empty; so the frame is decoded first and converted here, as
// native pixel data in a data set of its own that carries the file's image pixel module
// (palette tables included) and the colour model that the decoder reports.
std::expected<core::files::ByteBuffer, std::string> decoded_rgb_frame(
    DcmDataset& data_set, const FramePixels& frame, std::span<const std::uint8_t> samples,
    const OFString& colour_model) {
  DcmDataset single;
  for (DcmObject* object = data_set.nextInContainer(nullptr); object != nullptr;
       object = data_set.nextInContainer(object)) {
    auto* element = dynamic_cast<DcmElement*>(object);
    if (element == nullptr || element->getGTag() != 0x0028) continue;
    if (single.insert(static_cast<DcmElement*>(element->clone())).bad()) {
      return decode_failure("the colour frame does not convert to RGB");
    }
  }
  auto pixel_data = std::make_unique<DcmPixelData>(DCM_PixelData);
  OFCondition status;
  if (frame.bits_allocated <= 8) {
    pixel_data->setVR(EVR_OB);
    status = pixel_data->putUint8Array(samples.data(), static_cast<unsigned long>(samples.size()));
  } else {
    std::vector<Uint16> words(samples.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
      words[i] = core::files::get_u16(samples.data() + 2 * i);
    }
    pixel_data->setVR(EVR_OW);
    status = pixel_data->putUint16Array(words.data(), static_cast<unsigned long>(words.size()));
  }
  if (status.good()) status = single.insert(pixel_data.release());
  if (status.good()) status = single.putAndInsertString(DCM_NumberOfFrames, "1");
  if (status.good() && !colour_model.empty()) {
    status = single.putAndInsertOFStringArray(DCM_PhotometricInterpretation, colour_model);
  }
  if (status.bad()) return decode_failure("the colour frame does not convert to RGB");
  DicomImage image(&single, EXS_LittleEndianExplicit);
  return rgb_of(image, frame);
}

// What the image pixel module says of the frame asked for, checked: the frame's
// description, how many frames the image holds, and the bits of one frame.
struct FrameHeader {
  FramePixels frame;
  std::uint32_t frames = 1;
  std::uint64_t bits = 0;
};

std::expected<FrameHeader, std::string> read_frame_header(DcmDataset& data_set,
                                                          std::uint32_t index) {
  Uint16 rows = 0, columns = 0, samples = 1, allocated = 0, stored = 0, representation = 0;
  if (data_set.findAndGetUint16(DCM_Rows, rows).bad() ||
      data_set.findAndGetUint16(DCM_Columns, columns).bad() ||
      data_set.findAndGetUint16(DCM_BitsAllocated, allocated).bad()) {
    return decode_failure("rows, columns or bits allocated are missing");
  }
  data_set.findAndGetUint16(DCM_SamplesPerPixel, samples);
  data_set.findAndGetUint16(DCM_BitsStored, stored);
  data_set.findAndGetUint16(DCM_PixelRepresentation, representation);
  OFString photometric;
  data_set.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
  FrameHeader header;
  FramePixels& frame = header.frame;
  frame.rows = rows;
  frame.columns = columns;
  frame.samples_per_pixel = samples;
  frame.bits_allocated = allocated;
  frame.bits_stored = stored;
  frame.pixel_representation = representation;
  frame.photometric = std::string(text::trim_white_space(
      detail::trim_end_nul_and_white_space(std::string_view(photometric.c_str()))));
  frame.rgb = samples != 1 || frame.photometric == "PALETTE COLOR";

  Sint32 frames = 1;
  data_set.findAndGetSint32(DCM_NumberOfFrames, frames);
  header.frames = frames < 1 ? 1u : static_cast<std::uint32_t>(frames);
  if (index >= header.frames) {
    return decode_failure("frame " + std::to_string(index + 1) + " is not in the image");
  }
  if (rows == 0 || columns == 0 || samples == 0 || allocated == 0) {
    return decode_failure("the image has no pixels");
  }
  header.bits = std::uint64_t{rows} * columns * samples * allocated;
  if (header.bits / 8 > kMaxDecodedFrameBytes) return decode_failure("the frame is too large");
  return header;
}

// Where a frame for the toolkit's own decoders (RLE, JPEG) starts, and whether it decodes
// to 1-byte samples in a 2-byte image. Those decoders trust their streams' headers, and
// cannot find a frame after the first when frames span several fragments and the offset
// table is empty: so each frame is checked here and where it starts is passed on. (Our
// JPEG-LS and JPEG 2000 decoders check and find their frames themselves.)
struct FrameStart {
  Uint32 start_item = 0;
  bool widen = false;
};

std::expected<FrameStart, std::string> find_toolkit_frame(
    DcmPixelData& pixels, E_TransferSyntax key, const DcmRepresentationParameter* parameter,
    const FrameHeader& header, std::uint32_t index) {
  const FramePixels& frame = header.frame;
  const bool rle = key == EXS_RLELossless;
  if (!rle && !is_toolkit_jpeg(key)) return FrameStart{};
  DcmPixelSequence* sequence = nullptr;
  if (pixels.getEncapsulatedRepresentation(key, parameter, sequence).bad() || sequence == nullptr) {
    return decode_failure(rle ? "the RLE pixel data does not read"
                              : "the JPEG pixel data does not read");
  }
  if (rle) {
    auto checked =
        detail::check_rle_frame(*sequence, header.frames, index,
                                frame.samples_per_pixel * ((frame.bits_allocated + 7u) / 8u));
    if (!checked) return std::unexpected(std::move(checked.error()));
    return FrameStart{*checked, false};
  }
  const detail::FrameLayout layout{frame.rows, frame.columns, frame.samples_per_pixel,
                                   frame.bits_allocated % 8 == 0 ? frame.bits_allocated / 8u : 0u,
                                   false};
  auto checked = detail::check_jpeg_frame(*sequence, header.frames, index, layout);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return FrameStart{checked->start_item, checked->bytes_per_sample < layout.bytes_per_sample};
}

// The frame's bytes as the toolkit's copy of native data, or a decoder, leaves them;
// native data that ends inside the frame gives what is there as zeros (too little to use).
std::expected<core::files::ByteBuffer, std::string> uncompressed_frame(
    DcmDataset& data_set, DcmPixelData& pixels, const FrameHeader& header, std::uint32_t index,
    bool encapsulated, const FrameStart& start, OFString& colour_model) {
  Uint32 frame_size = 0;
  if (header.frame.bits_allocated % 8 == 0) {
    frame_size = static_cast<Uint32>(header.bits / 8);
  } else if (OFCondition status = pixels.getUncompressedFrameSize(&data_set, frame_size);
             status.bad()) {
    return decode_failure(condition_text(status));
  }
  if (!encapsulated) {
    const std::uint64_t first = std::uint64_t{frame_size} * index;
    const std::uint64_t length = pixels.getLengthField();
    if (length < first + frame_size) {
      core::files::ByteBuffer part(static_cast<std::size_t>(length > first ? length - first : 0));
      std::fill(part.begin(), part.end(), std::uint8_t{0});
      return part;
    }
  }
  // Not filled first: the toolkit's copy of native data and every decoder write the
  // whole frame (the decoders' streams are checked against its size above, or by them).
  core::files::ByteBuffer buffer(frame_size + (frame_size & 1));
  Uint32 start_item = start.start_item;  // the toolkit moves it on past the frame
  if (OFCondition status =
          pixels.getUncompressedFrame(&data_set, index, start_item, buffer.data(),
                                      static_cast<Uint32>(buffer.size()), colour_model);
      status.bad()) {
    return decode_failure(condition_text(status));
  }
  if (start.widen) detail::widen_samples(buffer.data(), frame_size / 2);
  buffer.shrink(frame_size);
  return buffer;
}

}  // namespace

std::expected<FramePixels, std::string> DicomFile::decode_frame(std::uint32_t index) const {
  std::lock_guard lock(impl_->access_mutex);
  try {
    DcmDataset& data_set = *impl_->file.getDataset();
    DcmElement* element = nullptr;
    DcmPixelData* pixels = nullptr;
    if (data_set.findAndGetElement(DCM_PixelData, element, OFFalse).good()) {
      pixels = dynamic_cast<DcmPixelData*>(element);
    }
    if (pixels == nullptr) return decode_failure("the file holds no pixel data");
    auto header = read_frame_header(data_set, index);
    if (!header) return std::unexpected(std::move(header.error()));
    FramePixels& frame = header->frame;

    E_TransferSyntax key = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixels->getOriginalRepresentationKey(key, parameter);
    const bool encapsulated = DcmXfer(key).isEncapsulated();
    const auto start = find_toolkit_frame(*pixels, key, parameter, *header, index);
    if (!start) return std::unexpected(std::move(start.error()));

    if (frame.rgb && !encapsulated) {
      auto rgb = native_rgb_frame(data_set, frame, index);
      if (!rgb) return std::unexpected(std::move(rgb.error()));
      frame.bytes = std::move(*rgb);
      return std::move(frame);
    }
    OFString colour_model;
    auto bytes =
        uncompressed_frame(data_set, *pixels, *header, index, encapsulated, *start, colour_model);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (frame.rgb) {
      auto rgb = decoded_rgb_frame(data_set, frame, *bytes, colour_model);
      if (!rgb) return std::unexpected(std::move(rgb.error()));
      frame.bytes = std::move(*rgb);
    } else {
      frame.bytes = std::move(*bytes);
    }
    return std::move(frame);
  } catch (const std::bad_alloc&) {
    return decode_failure("out of memory");
  } catch (const std::exception& e) {
    // The toolkit's own failure on the frame's bytes.
    return decode_failure(text::clean_utf8(e.what()));
  }
}

}  // namespace lumivane::core::dicom
