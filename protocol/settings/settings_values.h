#pragma once

// The stored settings: one JSON object in the library, each member a setting's text.

#include <map>
#include <string>

#include "protocol/json/json.h"

namespace lumivane::settings {

// Setting key to value, in byte order of the keys.
using SettingsValues = std::map<std::string, std::string>;

// The string members of the stored settings object. A member of any other kind is left
// out and the others are kept: one bad value must not lose every setting, since the next
// change rewrites the stored object from this map. Fails only when `stored` is not an
// object (invalid type, expected "a map").
json::Result<SettingsValues> read_settings_values(const json::Value& stored);

}  // namespace lumivane::settings
