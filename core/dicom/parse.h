#pragma once

// The intake of one file: whether it is an image that the study library accepts, and, if
// so, its instance record and its tag rows. Everything else is refused with one sentence
// for the user, before any pixel data is decoded.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/dicom/instance.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::Instance;
using lumivane::dicom::TagRow;

// An accepted file as the import keeps it; the file's bytes travel beside it.
struct ParsedFile {
  Instance instance;
  std::vector<TagRow> tags;
};

// Reads the whole file `bytes` and decides. The checks run in this order, the first one
// that fails giving its sentence:
//   "File exceeds 256 MiB."
//   "Not a readable DICOM Part 10 file."  (no "DICM" at offset 128, or unreadable)
//   "DICOMDIR index skipped."  (no pixel data, the media storage directory class)
//   "No supported pixel data (document, report, or index)."
//   "Unsupported DICOM object. Enhanced CT/MR, SEG, RT, WSI and video are not supported."
//   "Per-frame functional groups are not supported."
//   "Unsupported image dimensions or frame count."
//   "Only conventional ultrasound and secondary-capture multiframe objects are supported."
//   "Declared pixel spacing must contain two finite positive values."
// Every text of the result is valid UTF-8 and every number finite (a position or
// orientation holding a value that is not finite is kept as an empty list), so that the
// record reads back from its stored form unchanged; a text field whose element holds
// bytes (VR OB, OD, OF, OL, OV, OW or UN) is read as empty. `file_name` is the display
// name; the bytes are not kept. Never throws (a file that exhausts memory is refused as
// not readable). Keeps no state: may run on many threads at once.
// `before_inflating` is handed to the reader (dicom_reader.h).
std::expected<ParsedFile, std::string> parse_dicom_file(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    const std::function<bool(std::uint64_t)>& before_inflating = {});

// "HU" when the modality is exactly "CT", the first Rescale Slope row holds a finite
// number other than 0, the first Rescale Intercept row a finite number, and the first
// Rescale Type row, if there is one, is empty or "HU"; else "a.u.".
std::string intensity_unit(std::string_view modality, std::span<const TagRow> tags);

}  // namespace lumivane::core::dicom
