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

namespace lumivane::dicom::test {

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
};

// A whole file: preamble, "DICM", the meta group, the data set.
inline std::vector<std::uint8_t> part10(const Elements& data, const Meta& m = {}) {
  std::string meta;
  write_element(meta, tag(0x0002, 0x0001), {"OB", std::string("\0\1", 2)});
  if (m.sop_class) write_element(meta, tag(0x0002, 0x0002), {"UI", *m.sop_class});
  if (m.sop_instance) write_element(meta, tag(0x0002, 0x0003), {"UI", *m.sop_instance});
  if (m.transfer_syntax) write_element(meta, tag(0x0002, 0x0010), {"UI", *m.transfer_syntax});
  std::string out(128, '\0');
  out += "DICM";
  write_element(out, tag(0x0002, 0x0000), {"UL", u32(static_cast<std::uint32_t>(meta.size()))});
  out += meta;
  for (const auto& [t, v] : data) write_element(out, t, v);
  return {out.begin(), out.end()};
}

// Sequence items of defined length, each holding the given encoded elements.
inline std::string items(const std::vector<std::string>& contents) {
  std::string out;
  for (const std::string& c : contents) {
    out += u16(0xFFFE) + u16(0xE000) + u32(static_cast<std::uint32_t>(c.size())) + c;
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

}  // namespace lumivane::dicom::test
