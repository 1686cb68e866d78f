#include "core/dicom/nesting_scan.h"

// clang-format off
#include <dcmtk/config/osconfig.h>  // must come first
// clang-format on
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <cstring>
#include <optional>
#include <utility>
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

namespace {

constexpr std::uint64_t kUnbounded = UINT64_MAX;
constexpr std::uint32_t kUndefined = 0xFFFFFFFF;

// The walk of one data set. Each step reads one header and answers whether the walk
// ends there (true: the sequences stayed within the limit; false: they passed it) or
// goes on (none).
class NestingWalk {
 public:
  NestingWalk(std::span<const std::uint8_t> bytes, Encoding top, bool meta_group)
      : bytes_(bytes), size_(bytes.size()), meta_group_(meta_group) {
    open_.push_back({false, false, top, kUnbounded});
  }

  bool within_limit() {
    while (!open_.empty()) {
      if (const auto ended = step()) return *ended;
    }
    return true;
  }

 private:
  struct Container {
    bool items;      // a sequence's items, else the elements of the data set or an item
    bool fragments;  // items that hold bytes, not data sets
    Encoding encoding;
    std::uint64_t end;  // where a defined length ends
  };
  struct Header {
    std::uint16_t group = 0, element = 0;
    bool delimiter = false;  // an item, or an item's or a sequence's end
  };
  using Outcome = std::optional<bool>;

  void close() {
    if (open_.back().items) --sequences_;
    open_.pop_back();
  }

  Outcome step() {
    const Container c = open_.back();
    if (pos_ >= c.end) {
      close();
      return std::nullopt;
    }
    if (size_ - pos_ < 8) return true;  // no header fits: the data set ends, or the read fails
    if (meta_group_ended()) return true;
    const bool big = c.encoding.big_endian;
    Header h{u16_at(bytes_, pos_, big), u16_at(bytes_, pos_ + 2, big)};
    h.delimiter =
        h.group == 0xFFFE && (h.element == 0xE000 || h.element == 0xE00D || h.element == 0xE0DD);
    if (c.items) return step_in_sequence(c, h);
    if (h.delimiter) return step_at_delimiter(h);
    return step_over_element(c, h);
  }

  // The top level of a meta group goes on while its group length says so, or else
  // while the next tag is of group 0002.
  bool meta_group_ended() const {
    return meta_group_ && open_.size() == 1 && pos_ >= meta_end_ &&
           !((bytes_[pos_] == 0x02 && bytes_[pos_ + 1] == 0x00) ||
             (bytes_[pos_] == 0x00 && bytes_[pos_ + 1] == 0x02));
  }

  // Where a sequence's item is due: an item opens, a delimiter ends the sequence (and,
  // for an item's end, the item that holds it), anything else fails the read.
  Outcome step_in_sequence(const Container& c, const Header& h) {
    const std::uint32_t length = u32_at(bytes_, pos_ + 4, c.encoding.big_endian);
    pos_ += 8;
    if (!h.delimiter) return true;
    if (h.element == 0xE0DD) {
      close();
      return std::nullopt;
    }
    if (h.element == 0xE00D) {
      close();
      if (open_.size() == 1) return true;  // the data set ends there
      close();
      return std::nullopt;
    }
    if (c.fragments) {
      if (length == kUndefined || length > size_ - pos_) return true;
      pos_ += length;
      return std::nullopt;
    }
    open_.push_back({false, false, c.encoding, length == kUndefined ? kUnbounded : pos_ + length});
    return std::nullopt;
  }

  // Among elements: an item's end closes the item; any other delimiter ends the data
  // set, or fails the read.
  Outcome step_at_delimiter(const Header& h) {
    pos_ += 8;
    if (h.element == 0xE00D && open_.size() > 1) {
      close();
      return std::nullopt;
    }
    return true;
  }

  // The VR and length of an element, as the toolkit frames them; none when its header
  // does not fit.
  std::optional<std::pair<DcmEVR, std::uint32_t>> read_vr_and_length(const Container& c,
                                                                     const Header& h) {
    const bool big = c.encoding.big_endian;
    if (!c.encoding.explicit_vr) {
      const std::uint32_t length = u32_at(bytes_, pos_ + 4, big);
      pos_ += 8;
      return std::pair{DcmTag(h.group, h.element).getEVR(), length};
    }
    const char name[3] = {static_cast<char>(bytes_[pos_ + 4]), static_cast<char>(bytes_[pos_ + 5]),
                          '\0'};
    DcmVR read(name);
    // The toolkit reads the VR "OX", seen on Pixel Data, as OW.
    if (h.group == 0x7FE0 && h.element == 0x0010 && std::strncmp(name, "OX", 2) == 0) {
      read.setVR(EVR_OW);
    }
    if (!read.usesExtendedLengthEncoding()) {
      const std::uint32_t length = u16_at(bytes_, pos_ + 6, big);
      pos_ += 8;
      return std::pair{read.getEVR(), length};
    }
    if (size_ - pos_ < 12) return std::nullopt;
    const std::uint32_t length = u32_at(bytes_, pos_ + 8, big);
    pos_ += 12;
    return std::pair{read.getEVR(), length};
  }

  // An element: a sequence opens, a value is skipped.
  Outcome step_over_element(const Container& c, const Header& h) {
    const std::uint64_t start = pos_;
    const auto framed = read_vr_and_length(c, h);
    if (!framed) return true;
    const auto [vr, length] = *framed;
    if (is_toolkit_object(vr)) return true;
    const bool undefined = length == kUndefined;
    if (meta_group_ && start == 0 && h.group == 0x0002 && h.element == 0x0000 && !undefined &&
        length >= 4 && size_ - pos_ >= 4) {
      meta_end_ = pos_ + length + u32_at(bytes_, pos_, c.encoding.big_endian);
    }
    const bool pixel_data = vr == EVR_PixelData || (h.group == 0x7FE0 && h.element == 0x0010 &&
                                                    (vr == EVR_OB || vr == EVR_OW || vr == EVR_ox));
    const bool unknown = vr == EVR_UN || vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B;
    // An explicit UN of defined length that the dictionary calls a sequence is read as
    // one, in implicit VR little endian (the reader's unknown-VR conversion).
    const bool converted = unknown && !undefined && c.encoding.explicit_vr &&
                           DcmTag(h.group, h.element).getEVR() == EVR_SQ;
    if (vr == EVR_SQ || converted || (undefined && (unknown || pixel_data))) {
      if (++sequences_ > kMaxNesting) return false;
      const Encoding inner = vr == EVR_SQ || pixel_data ? c.encoding : Encoding{false, false};
      open_.push_back(
          {true, vr != EVR_SQ && pixel_data, inner, undefined ? kUnbounded : pos_ + length});
      return std::nullopt;
    }
    // A value: skipped. One of undefined length, or past the end, fails the read.
    if (undefined || length > size_ - pos_) return true;
    pos_ += length;
    return std::nullopt;
  }

  // The toolkit's own kinds of object, never an element's VR: reading one fails.
  static bool is_toolkit_object(DcmEVR vr) {
    switch (vr) {
      case EVR_na:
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
        return false;
    }
  }

  std::span<const std::uint8_t> bytes_;
  const std::uint64_t size_;
  const bool meta_group_;
  std::vector<Container> open_;
  std::size_t sequences_ = 0;
  std::uint64_t pos_ = 0;
  std::uint64_t meta_end_ = 0;  // where the meta group's group length ends it
};

}  // namespace

bool nesting_within_limit(std::span<const std::uint8_t> bytes, Encoding top, bool meta_group) {
  return NestingWalk(bytes, top, meta_group).within_limit();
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
