#pragma once

// A small writer of DICOM Part 10 files in explicit VR little endian, for tests that need
// one element changed: the refusal table, the tag-row rules, the stack key. Real files
// (pydicom's, and those the fixture script writes with DCMTK's tools) cover the reading
// of the toolkit's own output.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::core::dicom::test {

struct Value {
  std::string vr;
  std::string bytes;  // the raw value; padded to even length on writing
};

// Elements by (group << 16 | element); written in ascending order.
using Elements = std::map<std::uint32_t, Value>;

constexpr std::uint32_t tag(std::uint16_t group, std::uint16_t element) {
  return std::uint32_t{group} << 16 | element;
}

inline std::string u16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline std::string u32(std::uint32_t v) {
  return u16(static_cast<std::uint16_t>(v & 0xFFFF)) + u16(static_cast<std::uint16_t>(v >> 16));
}

inline void write_element(std::string& out, std::uint32_t t, const Value& v) {
  std::string bytes = v.bytes;
  if (bytes.size() % 2 != 0)
    bytes.push_back(v.vr == "UI" || v.vr == "OB" || v.vr == "UN" ? '\0' : ' ');
  out += u16(static_cast<std::uint16_t>(t >> 16)) + u16(static_cast<std::uint16_t>(t & 0xFFFF));
  out += v.vr;
  static const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                "UC", "UN", "UR", "UT", "SV", "UV"};
  bool long_form = false;
  for (const char* l : kLong) long_form = long_form || v.vr == l;
  if (long_form) {
    out += std::string(2, '\0') + u32(static_cast<std::uint32_t>(bytes.size()));
  } else {
    out += u16(static_cast<std::uint16_t>(bytes.size()));
  }
  out += bytes;
}

// The file meta group; an absent value leaves its element out.
struct Meta {
  std::optional<std::string> sop_class = "1.2.840.10008.5.1.4.1.1.2";
  std::optional<std::string> sop_instance = "1.2.3.4.5.6";
  std::optional<std::string> transfer_syntax = "1.2.840.10008.1.2.1";
  std::string more{};  // further elements, encoded, counted in the group length
};

// A whole file: preamble, "DICM", the meta group, then `data_set` as it stands (encoded
// in the transfer syntax that `m` names, or deflated).
inline std::vector<std::uint8_t> part10_encoded(const std::string& data_set, const Meta& m = {}) {
  std::string meta;
  write_element(meta, tag(0x0002, 0x0001), {"OB", std::string("\0\1", 2)});
  if (m.sop_class) write_element(meta, tag(0x0002, 0x0002), {"UI", *m.sop_class});
  if (m.sop_instance) write_element(meta, tag(0x0002, 0x0003), {"UI", *m.sop_instance});
  if (m.transfer_syntax) write_element(meta, tag(0x0002, 0x0010), {"UI", *m.transfer_syntax});
  meta += m.more;
  std::string out(128, '\0');
  out += "DICM";
  write_element(out, tag(0x0002, 0x0000), {"UL", u32(static_cast<std::uint32_t>(meta.size()))});
  out += meta;
  out += data_set;
  return {out.begin(), out.end()};
}

// The data set in explicit VR little endian, elements in ascending tag order.
inline std::string encode(const Elements& data) {
  std::string out;
  for (const auto& [t, v] : data) write_element(out, t, v);
  return out;
}

// The data set in implicit VR little endian (the VRs are dropped), in ascending tag order.
inline std::string encode_implicit(const Elements& data) {
  std::string out;
  for (const auto& [t, v] : data) {
    std::string bytes = v.bytes;
    if (bytes.size() % 2 != 0) bytes.push_back(v.vr == "UI" || v.vr == "OB" ? '\0' : ' ');
    out += u16(static_cast<std::uint16_t>(t >> 16)) + u16(static_cast<std::uint16_t>(t & 0xFFFF));
    out += u32(static_cast<std::uint32_t>(bytes.size())) + bytes;
  }
  return out;
}

// A whole file: preamble, "DICM", the meta group, the data set.
inline std::vector<std::uint8_t> part10(const Elements& data, const Meta& m = {}) {
  return part10_encoded(encode(data), m);
}

// Sequence items of defined length, each holding the given encoded elements.
inline std::string items(const std::vector<std::string>& contents) {
  std::string out;
  for (const std::string& c : contents) {
    out += u16(0xFFFE) + u16(0xE000) + u32(static_cast<std::uint32_t>(c.size())) + c;
  }
  return out;
}

// `depth` sequences nested one in another, each Content Sequence (0040,A730) holding one
// item that holds the next, in little endian; every length defined, or every length
// undefined with its delimiters. About 16 to 36 bytes a level.
inline std::string nested_sequences(std::size_t depth, bool explicit_vr, bool undefined_lengths) {
  constexpr std::uint32_t kUndefined = 0xFFFFFFFF;
  const std::size_t header = explicit_vr ? 12 : 8;  // a sequence's; an item's is 8
  std::string out;
  out.reserve(depth * (header + 8 + (undefined_lengths ? 16 : 0)));
  for (std::size_t level = depth; level > 0; --level) {
    // Defined: the item holds the `level - 1` levels inside, `header + 8` bytes each.
    const auto inside = static_cast<std::uint32_t>((level - 1) * (header + 8));
    out += u16(0x0040) + u16(0xA730);
    if (explicit_vr) out += "SQ" + std::string(2, '\0');
    out += u32(undefined_lengths ? kUndefined : inside + 8);
    out += u16(0xFFFE) + u16(0xE000) + u32(undefined_lengths ? kUndefined : inside);
  }
  if (undefined_lengths) {
    for (std::size_t level = 0; level < depth; ++level) {
      out += u16(0xFFFE) + u16(0xE00D) + u32(0);  // the item ends
      out += u16(0xFFFE) + u16(0xE0DD) + u32(0);  // the sequence ends
    }
  }
  return out;
}

// A 4 × 4 CT image with every element the intake needs.
inline Elements ct_image() {
  Elements e;
  e[tag(0x0008, 0x0016)] = {"UI", "1.2.840.10008.5.1.4.1.1.2"};
  e[tag(0x0008, 0x0018)] = {"UI", "1.2.3.4.5.6"};
  e[tag(0x0008, 0x0060)] = {"CS", "CT"};
  e[tag(0x0010, 0x0010)] = {"PN", "DOE^JOHN"};
  e[tag(0x0020, 0x000D)] = {"UI", "1.2.3"};
  e[tag(0x0020, 0x000E)] = {"UI", "1.2.3.4"};
  e[tag(0x0028, 0x0010)] = {"US", u16(4)};
  e[tag(0x0028, 0x0011)] = {"US", u16(4)};
  e[tag(0x0028, 0x0100)] = {"US", u16(16)};
  e[tag(0x7FE0, 0x0010)] = {"OW", std::string(32, '\0')};
  return e;
}

}  // namespace lumivane::core::dicom::test
