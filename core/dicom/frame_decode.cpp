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
#include <memory>
#include <mutex>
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

    FramePixels frame;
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
    if (frames < 1) frames = 1;
    if (index >= static_cast<std::uint32_t>(frames)) {
      return decode_failure("frame " + std::to_string(index + 1) + " is not in the image");
    }
    if (rows == 0 || columns == 0 || samples == 0 || allocated == 0) {
      return decode_failure("the image has no pixels");
    }
    const std::uint64_t bits = std::uint64_t{rows} * columns * samples * allocated;
    if (bits / 8 > kMaxDecodedFrameBytes) return decode_failure("the frame is too large");

    E_TransferSyntax representation_key = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixels->getOriginalRepresentationKey(representation_key, parameter);
    const bool encapsulated = DcmXfer(representation_key).isEncapsulated();
    const detail::FrameLayout layout{rows, columns, samples,
                                     allocated % 8 == 0 ? allocated / 8u : 0u, false};
    // The toolkit's own decoders (RLE, JPEG) trust their streams' headers, and cannot find
    // a frame after the first when frames span several fragments and the offset table is
    // empty: each frame is checked here and where it starts is passed on. (Our JPEG-LS and
    // JPEG 2000 decoders check and find their frames themselves.)
    Uint32 start_item = 0;
    bool widen = false;  // the frame decodes to 1-byte samples in a 2-byte image
    const bool rle = representation_key == EXS_RLELossless;
    if (rle || is_toolkit_jpeg(representation_key)) {
      DcmPixelSequence* sequence = nullptr;
      if (pixels->getEncapsulatedRepresentation(representation_key, parameter, sequence).bad() ||
          sequence == nullptr) {
        return decode_failure(rle ? "the RLE pixel data does not read"
                                  : "the JPEG pixel data does not read");
      }
      if (rle) {
        auto checked = detail::check_rle_frame(*sequence, static_cast<std::uint32_t>(frames), index,
                                               samples * ((allocated + 7u) / 8u));
        if (!checked) return std::unexpected(std::move(checked.error()));
        start_item = *checked;
      } else {
        auto checked =
            detail::check_jpeg_frame(*sequence, static_cast<std::uint32_t>(frames), index, layout);
        if (!checked) return std::unexpected(std::move(checked.error()));
        start_item = checked->start_item;
        widen = checked->bytes_per_sample < layout.bytes_per_sample;
      }
    }

    if (frame.rgb && !encapsulated) {
      auto rgb = native_rgb_frame(data_set, frame, index);
      if (!rgb) return std::unexpected(std::move(rgb.error()));
      frame.bytes = std::move(*rgb);
      return frame;
    }

    Uint32 frame_size = 0;
    if (allocated % 8 == 0) {
      frame_size = static_cast<Uint32>(bits / 8);
    } else if (OFCondition status = pixels->getUncompressedFrameSize(&data_set, frame_size);
               status.bad()) {
      return decode_failure(condition_text(status));
    }
    if (!encapsulated) {
      // Native data that ends inside this frame: what is there is too little to use.
      const std::uint64_t start = std::uint64_t{frame_size} * index;
      const std::uint64_t length = pixels->getLengthField();
      if (length < start + frame_size) {
        frame.bytes =
            core::files::ByteBuffer(static_cast<std::size_t>(length > start ? length - start : 0));
        std::fill(frame.bytes.begin(), frame.bytes.end(), std::uint8_t{0});
        return frame;
      }
    }
    // Not filled first: the toolkit's copy of native data and every decoder write the
    // whole frame (the decoders' streams are checked against its size above, or by them).
    core::files::ByteBuffer buffer(frame_size + (frame_size & 1));
    OFString colour_model;
    if (OFCondition status =
            pixels->getUncompressedFrame(&data_set, index, start_item, buffer.data(),
                                         static_cast<Uint32>(buffer.size()), colour_model);
        status.bad()) {
      return decode_failure(condition_text(status));
    }
    if (widen) detail::widen_samples(buffer.data(), frame_size / 2);
    buffer.shrink(frame_size);
    if (frame.rgb) {
      auto rgb = decoded_rgb_frame(data_set, frame, buffer, colour_model);
      if (!rgb) return std::unexpected(std::move(rgb.error()));
      frame.bytes = std::move(*rgb);
      return frame;
    }
    frame.bytes = std::move(buffer);
    return frame;
  } catch (...) {
    return decode_failure("out of memory");
  }
}

}  // namespace lumivane::core::dicom
