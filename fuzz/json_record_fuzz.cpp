// Reads arbitrary bytes as a record that has every kind of field. A record that reads
// must write back and read again equal, and the value reader must agree with the text
// reader wherever the text also parses as a value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/json/json.h"
#include "protocol/text/utf8.h"
#include "tests/protocol/json/sample_records.h"

using namespace lumivane;
using json::sample::Doc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::from_json<Doc>(text);
  if (!doc) {
    if (!text::is_valid_utf8(doc.error().message())) std::abort();
    return 0;
  }
  const std::string written = json::to_json(*doc);
  if (!text::is_valid_utf8(written)) std::abort();
  auto again = json::from_json<Doc>(written);
  if (!again || !(*again == *doc)) std::abort();
  if (auto value = json::parse(text)) {
    auto via_value = json::from_value<Doc>(*value);
    if (!via_value || !(*via_value == *doc)) std::abort();
  }
  return 0;
}
