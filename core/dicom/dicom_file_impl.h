#pragma once

// The state of a read file, shared by the sources of the DICOM reader: dicom_reader.cpp
// reads a file and its values, frame_decode.cpp decodes its frames. Nothing outside
// core/dicom includes it.

// clang-format off
#include <dcmtk/config/osconfig.h>  // must come first
// clang-format on
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/dicom/character_set.h"
#include "core/dicom/dicom_reader.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::dicom {

struct DicomFile::Impl {
  DcmFileFormat file;
  std::vector<std::uint8_t> inflated;  // the data set of a deflated file, inflated
  std::string transfer_syntax;
  std::vector<Element> meta;
  std::vector<Element> data;
  CharacterSet character_set;
  // The toolkit's objects change as they are read (long values load on first use, texts
  // are converted in place, decoding adds representations): one thread at a time reads
  // a file's values or decodes its frames.
  std::mutex access_mutex;
};

namespace detail {

// A value's text without its trailing white space and NULs, however they mix (UIDs are
// padded with a NUL, other texts with spaces).
inline std::string_view trim_end_nul_and_white_space(std::string_view text) {
  while (!text.empty()) {
    text = text::trim_end_white_space(text);
    if (text.empty() || text.back() != '\0') break;
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace detail

}  // namespace lumivane::core::dicom
