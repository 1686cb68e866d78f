/*
 * Builds the texts that tell why a JSON read failed. The describe functions phrase the value that
 * was found, the functions in the reason namespace set such a phrase or a key into a sentence, and
 * Error::message adds the position last. The cut is made where a function quotes incoming text
 * itself; a found phrase is inserted as given.
 */
#include "protocol/json/error.h"

#include <charconv>

#include "protocol/json/writer.h"
#include "protocol/text/utf8.h"

namespace lumivane::json {

namespace {

void append_number(std::string& out, std::uint64_t n) {
  // The largest 64-bit value has 20 digits, so the conversion always fits. It writes no
  // terminator; r.ptr marks the end of the digits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Texts that came from outside are cut before a reason quotes them.
std::string_view cut(std::string_view text) {
  return text::truncate_characters(text, text::kOutsideTextCharacters);
}

std::string quoted(std::string_view name) {
  std::string s;
  s.reserve(name.size() + 2);
  s += '`';
  s += name;
  s += '`';
  return s;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  std::string s;
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  if (names.size() > 2) s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += quoted(names[i]);
  }
  return s;
}

}  // namespace

std::string Error::message() const {
  // Only the line tells whether there is a position, since the column can be 0 on a real line.
  if (line == 0) return reason;
  std::string s = reason;
  s += " at line ";
  append_number(s, line);
  s += " column ";
  append_number(s, column);
  return s;
}

namespace reason {

std::string missing_field(std::string_view key) {
  return "missing field " + quoted(key);
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field " + quoted(key);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  std::string s = "unknown field " + quoted(cut(key));
  // Answered here because one_of returns an empty string for no names, which would leave the
  // sentence unfinished.
  if (keys.empty()) return s + ", there are no fields";
  return s + ", expected " + one_of(keys);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  std::string s = "invalid length ";
  append_number(s, count);
  s += ", expected ";
  s += expected;
  return s;
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
  std::string s = "unknown variant " + quoted(cut(text));
  if (names.empty()) return s + ", there are no variants";
  return s + ", expected " + one_of(names);
}

}  // namespace reason

std::string describe_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

std::string describe_u64(std::uint64_t value) {
  std::string s = "integer `";
  append_number(s, value);
  return s + '`';
}

std::string describe_i64(std::int64_t value) {
  std::string s = "integer `";
  if (value < 0) {
    s += '-';
    // Unsigned negation wraps modulo 2^64, so the lowest value works too: -9223372036854775808
    // gives the digits 9223372036854775808, which a signed negation could not hold.
    append_number(s, 0 - static_cast<std::uint64_t>(value));
  } else {
    append_number(s, static_cast<std::uint64_t>(value));
  }
  return s + '`';
}

std::string describe_f64(double value) {
  std::string s = "floating point `";
  append_float(s, value);
  return s + '`';
}

std::string describe_string(std::string_view text) {
  std::string s = "string ";
  // Cutting before escaping means no escape sequence is split; the escaped result can be longer
  // than the limit.
  append_string(s, cut(text));
  return s;
}

}  // namespace lumivane::json
