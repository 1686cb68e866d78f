// Decodes arbitrary text as base64 (the page's way of sending bytes). What decodes must
// encode back to a text that decodes to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/text/base64.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = text::decode_base64(text);
  if (!bytes) return 0;
  const auto again = text::decode_base64(text::encode_base64(*bytes));
  if (!again || *again != *bytes) std::abort();
  return 0;
}
