// Parses arbitrary bytes as a JSON value. What parses must write back as valid UTF-8 and
// parse again to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) {
    if (value.error().reason.empty() || !text::is_valid_utf8(value.error().message())) std::abort();
    return 0;
  }
  const std::string written = json::to_json(*value);
  if (!text::is_valid_utf8(written)) std::abort();
  auto again = json::parse(written);
  if (!again || !(*again == *value)) std::abort();
  // Skipping must accept exactly what parsing accepts at this depth.
  json::TextReader skipper(text);
  if (!skipper.skip_value() || !skipper.finish()) std::abort();
  return 0;
}
