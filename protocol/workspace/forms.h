#pragma once

// What every workspace record offers beyond its declaration: each record's named
// operations are thin wrappers over these and over the entry points of json.h.
//
// The writers to JSON text write whatever they are given, a float that is not finite as
// null, which then does not read back. Records made in code are therefore checked
// before they are stored or sent: the writers to a parsed value (`*_to_json`) check
// them and refuse them with the reason, and `json::check` does the same for records
// that are written as text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/json/json.h"

namespace lumivane::workspace {

// Three floats [x, y, z]: a point or direction in patient coordinates (millimetres), or
// an extent along the three axes of a volume.
using Point3 = std::array<double, 3>;

// Reads one `T` at the reader's position and leaves the position behind it; on failure
// the reader's error (reason, line and column).
template <class T>
json::Result<T> read_json(json::TextReader& r) {
  T out{};
  if (!json::read(r, out)) return std::unexpected(r.error());
  return out;
}

// `null` gives absent; otherwise a JSON string.
json::Result<std::optional<std::string>> read_optional_text_json(json::TextReader& r);

// An image number counted from 1: `null` gives absent; otherwise a JSON integer in the
// signed 64-bit range (the form checks no range beyond that).
json::Result<std::optional<std::int64_t>> read_optional_image_number_json(json::TextReader& r);

}  // namespace lumivane::workspace
