// Reads arbitrary bytes as the stored settings document. What reads must keep only the
// object's string members, and write back (as a change of one setting writes the
// document) to text that reads as the same settings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "protocol/json/json.h"
#include "protocol/settings/settings_values.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stored = json::parse(text);
  if (!stored) return 0;
  auto values = settings::read_settings_values(*stored);
  if (!values) {
    if (stored->kind() == json::Value::Kind::object) std::abort();
    return 0;
  }
  json::Object object;
  for (const auto& [key, value] : *values) object.append_unchecked(key, json::Value(value));
  auto again = json::parse(json::to_json(json::Value(std::move(object))));
  if (!again) std::abort();
  auto reread = settings::read_settings_values(*again);
  if (!reread || *reread != *values) std::abort();
  return 0;
}
