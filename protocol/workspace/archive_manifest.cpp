/*
 * Turns a whole manifest into JSON text and back, passing failures on as the Result's error.
 */
#include "protocol/workspace/archive_manifest.h"

namespace lumivane::workspace {

json::Result<std::string> write_manifest_json(const Manifest& manifest) {
  // Checked first because the text writer reports nothing: it would write a non-finite float as
  // null.
  if (auto checked = json::check(manifest); !checked) return std::unexpected(checked.error());
  return json::to_json(manifest);
}

json::Result<Manifest> read_manifest_json(std::span<const std::uint8_t> bytes) {
  // The view carries its length, so `bytes` needs no terminating zero.
  return json::from_json<Manifest>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace lumivane::workspace

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::Manifest);
