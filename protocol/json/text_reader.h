#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json/error.h"
#include "protocol/json/value.h"

namespace lumivane::json {

// A number as written: a non-negative integer is u64, a negative one i64, a number with
// a fraction or an exponent (or an integer outside both ranges) f64.
struct Number {
  Value::Kind kind = Value::Kind::u64;  // u64, i64 or f64
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  Number() : u(0) {}
  double to_f64() const;
  std::string describe() const;
};

// A pull reader over one UTF-8 JSON text. Record readers call it token by token and
// build their records straight from the text. Every operation returns false on failure,
// after recording the reason and the position (see `error`); the reader must not be
// used after a failure. Texts it returns are valid UTF-8: invalid input fails.
//
// The text must outlive the reader; keys returned by `next_key` live until the next
// call that reads a string.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips whitespace and returns the next byte without taking it, or -1 at the end.
  int peek();
  void advance() { ++pos_; }
  std::size_t position() const { return pos_; }

  // After the last value: only whitespace may follow ("trailing characters").
  bool finish();

  // The nesting budget: `enter` before an array or object is opened, `leave` after it
  // is closed. 127 levels may be open at once.
  bool enter();
  void leave() { ++budget_; }

  // Scalars. Each skips leading whitespace and expects its token at the position; for
  // anything else it fails (`read_string`, `read_number`: the caller peeked first).
  bool read_string(std::string& out);
  bool read_number(Number& out);
  bool read_literal(std::string_view word);  // "null", "true" or "false"

  // A whole value of any kind, kept as parsed; arrays and objects use the budget.
  bool read_value(Value& out);
  // Skips one value with every syntax check but without the budget, iteratively, so
  // the depth of what is skipped is unbounded.
  bool skip_value();

  // Arrays, after the caller took "[". `next_element` answers in `more` whether another
  // element follows (leaving "]" in place when not); `end_array` then closes the array
  // by the end-of-array rule ("trailing comma", "trailing characters", EOF).
  bool next_element(bool& first, bool& more);
  bool end_array();

  // Objects, after the caller took "{". `next_key` reads the next key (or takes the
  // closing "}" and sets `more` false); `colon` then takes the ":" before its value.
  bool next_key(bool& first, std::string_view& key, bool& more);
  bool colon();

  // Fails with "invalid type: <what is here>, expected <expected>", reading the value at
  // the position to tell what it is; a syntax fault in it is reported instead.
  bool fail_invalid_type(std::string_view expected);

  // Records a failure at the current position and returns false.
  bool fail(std::string reason);

  const Error& error() const { return error_; }
  std::string_view text() const { return text_; }

 private:
  bool skip_string();
  bool read_string_body(std::string* out);
  bool read_escape(std::string* out);
  bool read_hex4(std::uint32_t& unit);
  bool parse_number(Number* out);
  bool fail_at(std::size_t pos, std::string reason);

  std::string_view text_;
  std::size_t pos_ = 0;
  int budget_ = 128;
  std::string key_scratch_;
  Error error_;
};

}  // namespace lumivane::json
