#include "core/dicom/nesting_scan.h"

// clang-format off
#include <dcmtk/config/osconfig.h>  // must come first
// clang-format on
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <cstring>
#include <vector>

namespace lumivane::core::dicom::detail {

namespace {

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::uint64_t at, bool big_endian) {
  const unsigned first = bytes[at], second = bytes[at + 1];
  return static_cast<std::uint16_t>(big_endian ? first << 8 | second : second << 8 | first);
}

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::uint64_t at, bool big_endian) {
  const std::uint32_t first = u16_at(bytes, at, big_endian);
  const std::uint32_t second = u16_at(bytes, at + 2, big_endian);
  return big_endian ? first << 16 | second : second << 16 | first;
}

}  // namespace

bool nesting_within_limit(std::span<const std::uint8_t> bytes, Encoding top, bool meta_group) {
  constexpr std::uint64_t kUnbounded = UINT64_MAX;
  constexpr std::uint32_t kUndefined = 0xFFFFFFFF;
  struct Container {
    bool items;      // a sequence's items, else the elements of the data set or an item
    bool fragments;  // items that hold bytes, not data sets
    Encoding encoding;
    std::uint64_t end;  // where a defined length ends
  };
  std::vector<Container> open{{false, false, top, kUnbounded}};
  std::size_t sequences = 0;
  const auto close = [&] {
    if (open.back().items) --sequences;
    open.pop_back();
  };
  const std::uint64_t size = bytes.size();
  std::uint64_t pos = 0;
  std::uint64_t meta_end = 0;  // where the meta group's group length ends it
  while (!open.empty()) {
    const Container c = open.back();
    if (pos >= c.end) {
      close();
      continue;
    }
    if (size - pos < 8) return true;  // no header fits: the data set ends, or the read fails
    if (meta_group && open.size() == 1 && pos >= meta_end &&
        !((bytes[pos] == 0x02 && bytes[pos + 1] == 0x00) ||
          (bytes[pos] == 0x00 && bytes[pos + 1] == 0x02))) {
      return true;  // the meta group ends
    }
    const std::uint64_t start = pos;
    const bool big = c.encoding.big_endian;
    const std::uint16_t group = u16_at(bytes, pos, big), element = u16_at(bytes, pos + 2, big);
    const bool delimiter =
        group == 0xFFFE && (element == 0xE000 || element == 0xE00D || element == 0xE0DD);
    if (c.items) {
      const std::uint32_t length = u32_at(bytes, pos + 4, big);
      pos += 8;
      if (!delimiter) return true;  // neither an item nor the sequence's end: the read fails
      if (element == 0xE0DD) {      // the sequence ends
        close();
        continue;
      }
      if (element == 0xE00D) {  // ends the sequence and the item that holds it
        close();
        if (open.size() == 1) return true;  // the data set ends there
        close();
        continue;
      }
      if (c.fragments) {
        if (length == kUndefined || length > size - pos) return true;
        pos += length;
        continue;
      }
      open.push_back({false, false, c.encoding, length == kUndefined ? kUnbounded : pos + length});
      continue;
    }
    if (delimiter) {
      pos += 8;
      if (element == 0xE00D && open.size() > 1) {  // the item ends
        close();
        continue;
      }
      return true;  // the data set ends, or the read fails
    }
    DcmEVR vr = EVR_UNKNOWN;
    std::uint32_t length = 0;
    if (c.encoding.explicit_vr) {
      const char name[3] = {static_cast<char>(bytes[pos + 4]), static_cast<char>(bytes[pos + 5]),
                            '\0'};
      DcmVR read(name);
      // The toolkit reads the VR "OX", seen on Pixel Data, as OW.
      if (group == 0x7FE0 && element == 0x0010 && std::strncmp(name, "OX", 2) == 0) {
        read.setVR(EVR_OW);
      }
      vr = read.getEVR();
      if (read.usesExtendedLengthEncoding()) {
        if (size - pos < 12) return true;
        length = u32_at(bytes, pos + 8, big);
        pos += 12;
      } else {
        length = u16_at(bytes, pos + 6, big);
        pos += 8;
      }
    } else {
      vr = DcmTag(group, element).getEVR();
      length = u32_at(bytes, pos + 4, big);
      pos += 8;
    }
    switch (vr) {
      case EVR_na:  // the toolkit's own kinds of object, never an element's VR: it fails
      case EVR_item:
      case EVR_metainfo:
      case EVR_dataset:
      case EVR_fileFormat:
      case EVR_dicomDir:
      case EVR_dirRecord:
      case EVR_pixelSQ:
      case EVR_pixelItem:
        return true;
      default:
        break;
    }
    const bool undefined = length == kUndefined;
    if (meta_group && start == 0 && group == 0x0002 && element == 0x0000 && !undefined &&
        length >= 4 && size - pos >= 4) {
      meta_end = pos + length + u32_at(bytes, pos, big);
    }
    const bool pixel_data = vr == EVR_PixelData || (group == 0x7FE0 && element == 0x0010 &&
                                                    (vr == EVR_OB || vr == EVR_OW || vr == EVR_ox));
    const bool unknown = vr == EVR_UN || vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B;
    // An explicit UN of defined length that the dictionary calls a sequence is read as
    // one, in implicit VR little endian (the reader's unknown-VR conversion).
    const bool converted = unknown && !undefined && c.encoding.explicit_vr &&
                           DcmTag(group, element).getEVR() == EVR_SQ;
    if (vr == EVR_SQ || converted || (undefined && (unknown || pixel_data))) {
      if (++sequences > kMaxNesting) return false;
      const Encoding inner = vr == EVR_SQ || pixel_data ? c.encoding : Encoding{false, false};
      open.push_back(
          {true, vr != EVR_SQ && pixel_data, inner, undefined ? kUnbounded : pos + length});
      continue;
    }
    // A value: skipped. One of undefined length, or past the end, fails the read.
    if (undefined || length > size - pos) return true;
    pos += length;
  }
  return true;
}

bool meta_nesting_within_limit(std::span<const std::uint8_t> after_prefix) {
  for (const bool explicit_vr : {true, false}) {
    for (const bool big_endian : {false, true}) {
      if (!nesting_within_limit(after_prefix, {explicit_vr, big_endian}, true)) return false;
    }
  }
  return true;
}

}  // namespace lumivane::core::dicom::detail
