#include "core/dicom/character_set.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/files/little_endian.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

// How a value is read. UTF-8, GB18030 and GBK decode a whole value on their own. Every
// other set works the ISO 2022 way: bytes 0x21-0x7E (GL) are read in the set designated
// to G0, bytes 0xA0-0xFF (GR) in the set designated to G1; space and the control
// characters are themselves whatever is designated. With code extensions an escape
// sequence designates another set to G0 or G1; without them ESC is a control character.
// A value starts in the sets of the first defined term, and returns to them at the
// delimiters that the standard requires an encoder to switch back before.
//
// The toolkit's own converter is not used: it hands whole values to the system's iconv,
// and glibc's has no ISO 2022 IR 87, so it refuses every file with Japanese kanji
// (character_set_test shows it); iconv still decodes each single-byte set here.

namespace lumivane::core::dicom {

namespace {

enum Set : std::uint8_t {
  // G0
  ascii,  // ISO-IR 6, and JIS X 0201 Romaji, which pydicom and iconv read as ASCII too
  jis_x0208,
  jis_x0212,
  // G1
  no_set,
  iso8859_1,
  iso8859_2,
  iso8859_3,
  iso8859_4,
  iso8859_5,
  iso8859_6,
  iso8859_7,
  iso8859_8,
  iso8859_9,
  iso8859_15,
  tis620,
  katakana,  // JIS X 0201, the right half
  ks_x1001,
  gb2312,
};

constexpr std::uint8_t kEscape = 0x1B;

struct Term {
  std::string_view name;
  CharacterSet::Whole whole;
  bool extension;
  Set g0;
  Set g1;
};

using W = CharacterSet::Whole;

constexpr Term kTerms[] = {
    {"ISO_IR 6", W::none, false, ascii, no_set},
    {"ISO_IR 100", W::none, false, ascii, iso8859_1},
    {"ISO_IR 101", W::none, false, ascii, iso8859_2},
    {"ISO_IR 109", W::none, false, ascii, iso8859_3},
    {"ISO_IR 110", W::none, false, ascii, iso8859_4},
    {"ISO_IR 144", W::none, false, ascii, iso8859_5},
    {"ISO_IR 127", W::none, false, ascii, iso8859_6},
    {"ISO_IR 126", W::none, false, ascii, iso8859_7},
    {"ISO_IR 138", W::none, false, ascii, iso8859_8},
    {"ISO_IR 148", W::none, false, ascii, iso8859_9},
    {"ISO_IR 203", W::none, false, ascii, iso8859_15},
    {"ISO_IR 166", W::none, false, ascii, tis620},
    {"ISO_IR 13", W::none, false, ascii, katakana},
    {"ISO_IR 192", W::utf8, false, ascii, no_set},
    {"GB18030", W::gb18030, false, ascii, no_set},
    {"GBK", W::gbk, false, ascii, no_set},
    {"ISO 2022 IR 6", W::none, true, ascii, no_set},
    {"ISO 2022 IR 100", W::none, true, ascii, iso8859_1},
    {"ISO 2022 IR 101", W::none, true, ascii, iso8859_2},
    {"ISO 2022 IR 109", W::none, true, ascii, iso8859_3},
    {"ISO 2022 IR 110", W::none, true, ascii, iso8859_4},
    {"ISO 2022 IR 144", W::none, true, ascii, iso8859_5},
    {"ISO 2022 IR 127", W::none, true, ascii, iso8859_6},
    {"ISO 2022 IR 126", W::none, true, ascii, iso8859_7},
    {"ISO 2022 IR 138", W::none, true, ascii, iso8859_8},
    {"ISO 2022 IR 148", W::none, true, ascii, iso8859_9},
    {"ISO 2022 IR 203", W::none, true, ascii, iso8859_15},
    {"ISO 2022 IR 166", W::none, true, ascii, tis620},
    {"ISO 2022 IR 13", W::none, true, ascii, katakana},
    // The Japanese sets are designated by escape sequences; a value starts in ASCII.
    {"ISO 2022 IR 87", W::none, true, ascii, no_set},
    {"ISO 2022 IR 159", W::none, true, ascii, no_set},
    {"ISO 2022 IR 149", W::none, true, ascii, ks_x1001},
    {"ISO 2022 IR 58", W::none, true, ascii, gb2312},
};

// The escape sequences (the bytes after ESC) and the set each designates.
struct Designation {
  std::string_view sequence;
  bool to_g0;
  Set set;
};

constexpr Designation kDesignations[] = {
    {"(B", true, ascii},      {"(J", true, ascii},      {"$B", true, jis_x0208},
    {"$(D", true, jis_x0212}, {")I", false, katakana},  {"-A", false, iso8859_1},
    {"-B", false, iso8859_2}, {"-C", false, iso8859_3}, {"-D", false, iso8859_4},
    {"-L", false, iso8859_5}, {"-G", false, iso8859_6}, {"-F", false, iso8859_7},
    {"-H", false, iso8859_8}, {"-M", false, iso8859_9}, {"-b", false, iso8859_15},
    {"-T", false, tis620},    {"$)C", false, ks_x1001}, {"$)A", false, gb2312},
};

// --- conversion tables, from iconv ---

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Iconv = std::unique_ptr<void, IconvCloser>;

Iconv open_iconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return Iconv(cd);
}

// The one character that `bytes` encode, or 0 when they encode none or more than one.
char32_t convert_one(void* handle, std::string_view bytes) {
  iconv_t cd = static_cast<iconv_t>(handle);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[16];
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* out_ptr = out;
  std::size_t out_left = sizeof out;
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) ||
      in_left != 0 || out_ptr - out != 4) {
    return 0;
  }
  const auto* u = reinterpret_cast<const unsigned char*>(out);
  const char32_t c = core::files::get_u32(u);
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF) ? c : 0;
}

const char* iconv_name(Set set) {
  switch (set) {
    case iso8859_1:
      return "ISO-8859-1";
    case iso8859_2:
      return "ISO-8859-2";
    case iso8859_3:
      return "ISO-8859-3";
    case iso8859_4:
      return "ISO-8859-4";
    case iso8859_5:
      return "ISO-8859-5";
    case iso8859_6:
      return "ISO-8859-6";
    case iso8859_7:
      return "ISO-8859-7";
    case iso8859_8:
      return "ISO-8859-8";
    case iso8859_9:
      return "ISO-8859-9";
    case iso8859_15:
      return "ISO-8859-15";
    case tis620:
      return "TIS-620";
    case jis_x0208:
    case jis_x0212:
      return "EUC-JP";
    case ks_x1001:
      return "EUC-KR";
    case gb2312:
      return "EUC-CN";
    default:
      return nullptr;
  }
}

// Bytes 0x80-0xFF of a single-byte set; 0 where the set has no character.
using SingleByteTable = std::array<char32_t, 128>;

SingleByteTable build_single_byte_table(Set set) {
  SingleByteTable table{};
  const Iconv cd = open_iconv("UTF-32LE", iconv_name(set));
  if (!cd) return table;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char byte = static_cast<char>(b);
    table[b - 0x80] = convert_one(cd.get(), std::string_view(&byte, 1));
  }
  return table;
}

const SingleByteTable& single_byte_table(Set set) {
  static const auto tables = [] {
    std::array<SingleByteTable, tis620 - iso8859_1 + 1> all{};
    for (int s = iso8859_1; s <= tis620; ++s) {
      all[s - iso8859_1] = build_single_byte_table(static_cast<Set>(s));
    }
    return all;
  }();
  return tables[set - iso8859_1];
}

// The 94 × 94 characters of a double-byte set, by row and cell (each 0x21-0x7E less
// 0x21); 0 where the set has no character.
using DoubleByteTable = std::vector<char32_t>;

DoubleByteTable build_double_byte_table(Set set) {
  DoubleByteTable table(94 * 94, 0);
  const Iconv cd = open_iconv("UTF-32LE", iconv_name(set));
  if (!cd) return table;
  for (int row = 0; row < 94; ++row) {
    for (int cell = 0; cell < 94; ++cell) {
      // The EUC forms: both bytes with the high bit set; JIS X 0212 behind SS3 (0x8F).
      char bytes[3];
      std::size_t n = 0;
      if (set == jis_x0212) bytes[n++] = static_cast<char>(0x8F);
      bytes[n++] = static_cast<char>(0xA1 + row);
      bytes[n++] = static_cast<char>(0xA1 + cell);
      table[row * 94 + cell] = convert_one(cd.get(), std::string_view(bytes, n));
    }
  }
  return table;
}

const DoubleByteTable& double_byte_table(Set set) {
  static const DoubleByteTable jis0208 = build_double_byte_table(jis_x0208);
  static const DoubleByteTable jis0212 = build_double_byte_table(jis_x0212);
  static const DoubleByteTable ksx1001 = build_double_byte_table(ks_x1001);
  static const DoubleByteTable gb = build_double_byte_table(gb2312);
  switch (set) {
    case jis_x0208:
      return jis0208;
    case jis_x0212:
      return jis0212;
    case ks_x1001:
      return ksx1001;
    default:
      return gb;
  }
}

bool is_double_byte(Set set) {
  return set == jis_x0208 || set == jis_x0212 || set == ks_x1001 || set == gb2312;
}

void append(std::string& out, char32_t c) {
  text::append_utf8(out, c == 0 ? text::replacement_character : c);
}

// A whole value in an ASCII-compatible multi-byte set, through iconv; each byte at which
// the conversion stops becomes U+FFFD.
std::string decode_with_iconv(const char* charset, std::string_view bytes) {
  const Iconv cd = open_iconv("UTF-8", charset);
  std::string out;
  if (!cd) {
    for (const char byte : bytes) append(out, static_cast<unsigned char>(byte) < 0x80 ? byte : 0);
    return out;
  }
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t r =
        iconv(static_cast<iconv_t>(cd.get()), &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, out_ptr);
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // EILSEQ (an invalid sequence) or EINVAL (one cut short by the end): skip a byte.
      append(out, 0);
      ++in_ptr;
      --in_left;
      iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

bool is_ascii(std::string_view bytes, bool escape_is_special) {
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    if (b >= 0x80 || (escape_is_special && b == kEscape)) return false;
  }
  return true;
}

}  // namespace

CharacterSet CharacterSet::from_specific_character_set(std::string_view value) {
  CharacterSet set;
  std::size_t terms = 0;
  const Term* first = nullptr;
  while (true) {
    const std::size_t end = value.find('\\');
    const std::string_view term = text::trim_white_space(value.substr(0, end));
    if (terms == 0) {
      for (const Term& t : kTerms) {
        if (t.name == term) first = &t;
      }
    }
    ++terms;
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  if (first != nullptr) {
    set.whole_ = first->whole;
    set.code_extensions_ = first->extension;
    set.initial_g0_ = first->g0;
    set.initial_g1_ = first->g1;
  } else {
    set.initial_g0_ = ascii;
    set.initial_g1_ = no_set;
  }
  if (terms > 1) set.code_extensions_ = true;
  return set;
}

namespace {

// One value read the ISO 2022 way, byte by byte, from the sets in force at its start.
class Iso2022Reading {
 public:
  Iso2022Reading(std::string_view bytes, Set start_g0, Set start_g1, bool code_extensions,
                 bool person_name)
      : bytes_(bytes),
        start_g0_(start_g0),
        start_g1_(start_g1),
        g0_(start_g0),
        g1_(start_g1),
        code_extensions_(code_extensions),
        person_name_(person_name) {
    out_.reserve(bytes.size());
  }

  std::string read() && {
    while (i_ < bytes_.size()) {
      const unsigned char b = byte_at(i_);
      if (b == kEscape && code_extensions_) {
        read_escape();
      } else if (b < 0x21 || b == 0x7F) {
        read_control(b);
      } else if (b < 0x80) {
        read_gl(b);
      } else {
        read_gr(b);
      }
    }
    return std::move(out_);
  }

 private:
  unsigned char byte_at(std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }

  void back_to_start() {
    g0_ = start_g0_;
    g1_ = start_g1_;
  }

  // ESC, intermediate bytes 0x20-0x2F, one final byte 0x30-0x7E: designates a set to G0
  // or G1. A broken or unknown sequence is one U+FFFD (a broken one loses only the ESC).
  void read_escape() {
    const std::size_t n = bytes_.size();
    std::size_t j = i_ + 1;
    while (j < n && byte_at(j) >= 0x20 && byte_at(j) <= 0x2F) ++j;
    if (j >= n || byte_at(j) < 0x30 || byte_at(j) > 0x7E) {
      append(out_, 0);
      ++i_;
      return;
    }
    const std::string_view sequence = bytes_.substr(i_ + 1, j - i_);
    const Designation* found = nullptr;
    for (const Designation& d : kDesignations) {
      if (d.sequence == sequence) found = &d;
    }
    if (found == nullptr) {
      append(out_, 0);
    } else if (found->to_g0) {
      g0_ = found->set;
    } else {
      g1_ = found->set;
    }
    i_ = j + 1;
  }

  // Space and the control characters are themselves; a line or page break returns to
  // the initial sets.
  void read_control(unsigned char b) {
    out_.push_back(static_cast<char>(b));
    if (b == '\r' || b == '\n' || b == '\f' || b == '\t') back_to_start();
    ++i_;
  }

  // A character of a 94 x 94 set: two bytes, each from `first` to `first` + 93.
  void read_double_byte(Set set, unsigned char first) {
    const auto fits = [&](std::size_t k) {
      return k < bytes_.size() && byte_at(k) >= first && byte_at(k) <= first + 93;
    };
    if (fits(i_) && fits(i_ + 1)) {
      append(out_, double_byte_table(set)[(byte_at(i_) - first) * 94 + (byte_at(i_ + 1) - first)]);
      i_ += 2;
    } else {
      append(out_, 0);
      ++i_;
    }
  }

  // GL, in the set designated to G0. A value's delimiter returns to the initial sets.
  void read_gl(unsigned char b) {
    if (is_double_byte(g0_)) return read_double_byte(g0_, 0x21);
    out_.push_back(static_cast<char>(b));
    if (b == '\\' || (person_name_ && (b == '^' || b == '='))) back_to_start();
    ++i_;
  }

  // GR, in the set designated to G1.
  void read_gr(unsigned char b) {
    if (is_double_byte(g1_)) return read_double_byte(g1_, 0xA1);
    if (g1_ == katakana) {
      append(out_, b >= 0xA1 && b <= 0xDF ? char32_t(0xFF61 + (b - 0xA1)) : 0);
    } else if (g1_ >= iso8859_1 && g1_ <= tis620) {
      append(out_, single_byte_table(g1_)[b - 0x80]);
    } else {
      append(out_, 0);
    }
    ++i_;
  }

  std::string_view bytes_;
  const Set start_g0_, start_g1_;
  Set g0_, g1_;
  const bool code_extensions_;
  const bool person_name_;
  std::size_t i_ = 0;
  std::string out_;
};

}  // namespace

std::string CharacterSet::decode(std::string_view bytes, bool person_name) const {
  switch (whole_) {
    case Whole::utf8:
      return text::clean_utf8(bytes);
    case Whole::gb18030:
      return is_ascii(bytes, false) ? std::string(bytes) : decode_with_iconv("GB18030", bytes);
    case Whole::gbk:
      return is_ascii(bytes, false) ? std::string(bytes) : decode_with_iconv("GBK", bytes);
    case Whole::none:
      break;
  }
  // A default-constructed set has both initial sets 0, ASCII; in G1, where ASCII cannot
  // stand, that reads as nothing designated, like `no_set`.
  const Set start_g0 = static_cast<Set>(initial_g0_);
  const Set start_g1 = static_cast<Set>(initial_g1_);
  if (start_g0 == ascii && is_ascii(bytes, code_extensions_)) return std::string(bytes);
  return Iso2022Reading(bytes, start_g0, start_g1, code_extensions_, person_name).read();
}

}  // namespace lumivane::core::dicom
