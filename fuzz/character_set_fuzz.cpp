// Decodes arbitrary bytes as a DICOM text value: the bytes before the first zero name the
// character set (as Specific Character Set holds it), the rest is the value. Decoding
// must never fail or crash, and always gives valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/dicom/character_set.h"
#include "fuzz/input_parts.h"
#include "protocol/text/utf8.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [terms, value] = fuzz::split_once(input, '\0');
  const auto set = core::dicom::CharacterSet::from_specific_character_set(terms);
  for (const bool person_name : {false, true}) {
    if (!text::is_valid_utf8(set.decode(value, person_name))) std::abort();
  }
  return 0;
}
