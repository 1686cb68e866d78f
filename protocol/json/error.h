#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumivane::json {

// Why a read failed. The text reader also records where: `line` counts from 1 and
// `column` is the number of bytes of that line up to and including the faulty one
// (0 when the fault is the end of an empty line). The value reader leaves both 0.
struct Error {
  std::string reason;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // The reason, followed by " at line L column C" when the error has a position.
  std::string message() const;
};

// The reason texts that every record read shares. `found` is a description made by
// `describe_*` (or by `describe(const Value&)`), `expected` names what would have fit.
namespace reason {
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);
}  // namespace reason

// Descriptions of a value that was found where something else was expected.
std::string describe_bool(bool value);
std::string describe_u64(std::uint64_t value);
std::string describe_i64(std::int64_t value);
std::string describe_f64(double value);
// The text in double quotes with JSON escapes, cut to 300 characters: reason texts can
// reach the page, and what they quote may be a patient's name.
std::string describe_string(std::string_view text);

}  // namespace lumivane::json
