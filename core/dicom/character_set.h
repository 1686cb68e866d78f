#pragma once

// The character sets of DICOM text values, decoded to UTF-8.
//
// A data set names its character set in Specific Character Set (0008,0005): one defined
// term, or several with the ISO 2022 code extensions, under which escape sequences in a
// value switch between them. Decoding never fails: a byte, or a byte pair, that does not
// decode in the set in force becomes one U+FFFD, so the result is always valid UTF-8.
// Without a declared set the default repertoire (ASCII) holds, and every byte above 0x7F
// becomes U+FFFD.
//
// The conversion tables come from the C library's iconv, built once on first use and
// read-only afterwards; a `CharacterSet` may be used on many threads at once.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumivane::core::dicom {

class CharacterSet {
 public:
  // The default repertoire.
  CharacterSet() = default;

  // The character set that a Specific Character Set value names (its defined terms as
  // stored, separated by backslashes). An empty or unknown first term gives the default
  // repertoire; unknown further terms are ignored. With code extensions, the escape
  // sequence of every set known here is honoured, declared or not.
  static CharacterSet from_specific_character_set(std::string_view value);

  // The UTF-8 text of a value's bytes. CR, LF, FF, TAB and, outside a double-byte G0
  // set (where such bytes are halves of characters), the backslash return the code
  // extensions to their initial state; so do '^' and '=' in a person name (VR PN).
  std::string decode(std::string_view bytes, bool person_name = false) const;

  // The sets that decode a whole value on their own, without ISO 2022 (the source
  // file's table of defined terms names them).
  enum class Whole : std::uint8_t { none, utf8, gb18030, gbk };

 private:
  Whole whole_ = Whole::none;     // a set that decodes the whole value on its own
  bool code_extensions_ = false;  // escape sequences switch sets
  std::uint8_t initial_g0_ = 0;   // the sets in force at the start of a value
  std::uint8_t initial_g1_ = 0;
};

}  // namespace lumivane::core::dicom
