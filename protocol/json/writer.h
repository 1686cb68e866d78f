#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumivane::json {

// Appends `text` as a JSON string: quotation mark and backslash escaped, U+0008, U+0009,
// U+000A, U+000C and U+000D as \b \t \n \f \r, other controls as \u00xx (lower-case hex),
// everything else ("/", U+007F and non-ASCII included) copied unchanged.
void append_string(std::string& out, std::string_view text);

// Appends a 64-bit float by the float rule: non-finite as null; zero and magnitudes from
// 1e-5 up to (not including) 1e16 in plain notation with at least one fractional digit
// (512.0, 0.00001, -0.0); all others as d[.ddd]e±X (1e+16, 1e-6). The digits are the
// shortest that read back to the same value.
void append_float(std::string& out, double value);
// The same rule for a 32-bit float, with the shortest digits that read back to the same
// 32-bit value (0.1f as 0.1, not as the digits of its 64-bit widening).
void append_float32(std::string& out, float value);

// Appends a float in the compact number form: whole values below 2^53 in magnitude as
// integers (512), other finite values by the float rule, non-finite as null.
void append_compact_number(std::string& out, double value);

void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

// Compact JSON written straight into one growing buffer. Commas between members and
// elements are placed by the writer; the caller only opens, keys, writes and closes.
// Keys are written as given between quotation marks, without escaping: record keys are
// constants of plain ASCII. Use `key_escaped` for keys that come from data.
class Writer {
 public:
  Writer() = default;
  // Continues an existing buffer; the first value written needs no comma.
  explicit Writer(std::string buffer) : out_(std::move(buffer)) {}

  void null() { separate(), out_ += "null"; }
  void boolean(bool value) { separate(), out_ += value ? "true" : "false"; }
  void u64(std::uint64_t value) { separate(), append_u64(out_, value); }
  void i64(std::int64_t value) { separate(), append_i64(out_, value); }
  void f64(double value) { separate(), append_float(out_, value); }
  void f32(float value) { separate(), append_float32(out_, value); }
  void compact_number(double value) { separate(), append_compact_number(out_, value); }
  void string(std::string_view text) { separate(), append_string(out_, text); }
  // An already written JSON value, appended as it stands.
  void raw(std::string_view json) { separate(), out_ += json; }

  void begin_object() { separate(), out_ += '{', comma_ = false; }
  void end_object() { out_ += '}', comma_ = true; }
  void begin_array() { separate(), out_ += '[', comma_ = false; }
  void end_array() { out_ += ']', comma_ = true; }

  void key(std::string_view key) {
    if (comma_) out_ += ',';
    out_ += '"';
    out_ += key;
    out_ += "\":";
    comma_ = false;
  }
  void key_escaped(std::string_view key) {
    if (comma_) out_ += ',';
    append_string(out_, key);
    out_ += ':';
    comma_ = false;
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (comma_) out_ += ',';
    comma_ = true;
  }

  std::string out_;
  bool comma_ = false;  // the next member or element needs a comma before it
};

}  // namespace lumivane::json
