// Reads arbitrary bytes as a workspace document, the record that workspace archives from
// other people carry. A document that reads must write as valid UTF-8, read again, and
// write the same text the second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/json/json.h"
#include "protocol/text/utf8.h"
#include "protocol/workspace/workspace.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::from_json<workspace::Workspace>(text);
  if (!doc) {
    if (!text::is_valid_utf8(doc.error().message())) std::abort();
    return 0;
  }
  const std::string written = json::to_json(*doc);
  if (!text::is_valid_utf8(written)) std::abort();
  auto again = json::from_json<workspace::Workspace>(written);
  if (!again || json::to_json(*again) != written) std::abort();
  return 0;
}
