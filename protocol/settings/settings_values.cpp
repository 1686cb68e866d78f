/*
 * Copies the string members of a parsed JSON object into a sorted map and passes a non-object back
 * as an error.
 */
#include "protocol/settings/settings_values.h"

namespace lumivane::settings {

json::Result<SettingsValues> read_settings_values(const json::Value& stored) {
  if (stored.kind() != json::Value::Kind::object) {
    return std::unexpected(
        json::Error{json::reason::invalid_type(json::describe(stored), "a map")});
  }
  SettingsValues values;
  for (const json::Member& member : stored.as_object()) {
    if (member.value.kind() == json::Value::Kind::string) {
      // When a key occurs twice with string values, the later one replaces the earlier.
      values.insert_or_assign(member.key, member.value.as_string());
    }
  }
  return values;
}

}  // namespace lumivane::settings
