/*
 * Turns one JSON text into tokens, whole values or skipped spans by moving a single position,
 * pos_, forward over it. Callers look at the next byte with peek and then call the reader for that
 * token; read_value builds values by recursion, while skip_value passes over them with an explicit
 * stack. Both share the string, number and literal scanners, where a null output means check
 * without storing. Containers follow a fixed order: take the bracket, enter, alternate
 * next_element or next_key and colon with value reads, then leave. A failure stores its reason,
 * line and column in error_ and travels up as false, without restoring the position or the budget.
 */
#include "protocol/json/text_reader.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "protocol/text/utf8.h"

namespace lumivane::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// True when none of the eight bytes ends or interrupts a plain run of string content:
// no control character, quotation mark, backslash or non-ASCII byte.
bool plain_chunk(std::uint64_t x) {
  // Multiplying a byte value by kOnes repeats it in all eight bytes, so each test below runs on
  // eight bytes at once and leaves its answer in the byte's high bit.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Non-ASCII bytes must be ruled out first: the tests below use the high bit as their result
  // flag.
  if (x & kHigh) return false;
  // XOR turns a matching byte into zero, which reduces the search for a character to the search
  // for a zero byte.
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t backslash = x ^ (kOnes * '\\');
  // A byte below 0x20 wraps when 0x20 is taken from it and gains the high bit: 0x1F gives 0xFF,
  // while 0x20 gives 0x00. The borrow may also flag the next higher byte, but only when a lower
  // one has already matched, so the combined answer stays right.
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x;
  const std::uint64_t is_quote = (quote - kOnes) & ~quote;
  const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | is_quote | is_backslash) & kHigh) == 0;
}

bool plain_byte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

}  // namespace

// The kind says which union member is active, so it must be set together with that member.
// Integers beyond 2^53 may be rounded.
double Number::to_f64() const {
  switch (kind) {
    case Value::Kind::u64:
      return static_cast<double>(u);
    case Value::Kind::i64:
      return static_cast<double>(i);
    default:
      return f;
  }
}

std::string Number::describe() const {
  switch (kind) {
    case Value::Kind::u64:
      return describe_u64(u);
    case Value::Kind::i64:
      return describe_i64(i);
    default:
      return describe_f64(f);
  }
}

// The position stays on the returned byte. The cast to unsigned char keeps bytes from 0x80 up
// positive, so that none can be mistaken for the -1 that marks the end.
int TextReader::peek() {
  const std::size_t n = text_.size();
  while (pos_ < n) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

bool TextReader::finish() {
  return peek() < 0 || fail("trailing characters");
}

// Decrementing before the test makes the 128th nested level fail, since the budget starts at 128.
// A successful call must be paired with leave, or later siblings would find less depth available.
bool TextReader::enter() {
  if (--budget_ == 0) return fail("recursion limit exceeded");
  return true;
}

bool TextReader::fail(std::string reason) {
  return fail_at(pos_, std::move(reason));
}

// Line and column are counted from the start of the text only now, so successful reading carries
// no cost for them. Lines start at 1. The column is 1-based for a byte in the text, but at the end
// it is that of the last byte: "[1,x" failing at offset 3 gives column 4, and "nul" ending at
// offset 3 gives column 3.
bool TextReader::fail_at(std::size_t pos, std::string reason) {
  // advance moves the position without a bounds check, so it can lie past the end; the loop below
  // must not index there.
  if (pos > text_.size()) pos = text_.size();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text_[i] == '\n') ++line, line_start = i + 1;
  }
  error_.reason = std::move(reason);
  error_.line = static_cast<std::uint32_t>(line);
  error_.column = static_cast<std::uint32_t>(pos - line_start + (pos < text_.size() ? 1 : 0));
  return false;
}

// Compares byte by byte so that the error points at the first wrong byte, and a cut-off word such
// as "nul" is reported as the end of the text instead. What follows the word is left to the next
// read.
bool TextReader::read_literal(std::string_view word) {
  peek();
  for (char expected : word) {
    if (pos_ >= text_.size()) return fail(std::string(kEofValue));
    if (text_[pos_] != expected) return fail("expected ident");
    ++pos_;
  }
  return true;
}

// Anything but a quotation mark is read as a value of its own kind, so that the error can name
// what was found.
bool TextReader::read_string(std::string& out) {
  if (peek() != '"') return fail_invalid_type("a string");
  ++pos_;
  return read_string_body(&out);
}

// After the opening quotation mark; appends the content to `out` unless it is null.
bool TextReader::read_string_body(std::string* out) {
  // Works on a local position p, with run marking the first byte not yet copied to out. Plain and
  // multi-byte content stays in the run and is appended in one piece at an escape or at the
  // closing quote. pos_ is written back before each exit and before the escape reader, which works
  // on pos_ itself.
  const char* const s = text_.data();
  const std::size_t n = text_.size();
  std::size_t p = pos_;
  std::size_t run = p;
  if (out) out->clear();
  for (;;) {
    // p never exceeds n, so the subtraction cannot wrap. The copy through memcpy allows a load
    // from an unaligned address.
    while (n - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s + p, 8);
      // The chunk test does not tell which byte stopped it; the byte loop below finds the exact
      // place.
      if (!plain_chunk(chunk)) break;
      p += 8;
    }
    while (p < n && plain_byte(static_cast<unsigned char>(s[p]))) ++p;
    if (p >= n) {
      pos_ = n;
      return fail(std::string(kEofString));
    }
    const unsigned char c = static_cast<unsigned char>(s[p]);
    if (c == '"') {
      if (out) out->append(s + run, p - run);
      pos_ = p + 1;
      return true;
    }
    if (c == '\\') {
      if (out) out->append(s + run, p - run);
      pos_ = p + 1;
      if (!read_escape(out)) return false;
      // The escape's own characters were decoded straight into out, so the next run starts after
      // them.
      p = run = pos_;
      continue;
    }
    if (c < 0x20) {
      pos_ = p;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A byte from 0x80 up starts a multi-byte sequence, which must decode as a whole. It then
    // stays in the current run and is copied unchanged.
    std::size_t q = p;
    if (!text::decode_utf8(text_, q)) {
      pos_ = p;
      return fail("invalid unicode code point");
    }
    p = q;
  }
}

// Reads exactly four hex digits of either case, most significant first: "00e9" gives 0xE9. A wrong
// digit leaves the position on it, while a text with fewer than four bytes left counts as ended
// inside the string.
bool TextReader::read_hex4(std::uint32_t& unit) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail(std::string(kEofString));
  }
  unit = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = text_[pos_];
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return fail("invalid escape");
    }
    unit = (unit << 4) | d;
    ++pos_;
  }
  return true;
}

// After the backslash.
bool TextReader::read_escape(std::string* out) {
  if (pos_ >= text_.size()) return fail(std::string(kEofString));
  const char c = text_[pos_];
  char plain;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      ++pos_;
      std::uint32_t unit;
      if (!read_hex4(unit)) return false;
      char32_t cp = unit;
      // A trailing surrogate is valid only as the second half of a pair, and that half is consumed
      // further down, so one met here stands alone.
      if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape");
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        for (char expected : {'\\', 'u'}) {
          if (pos_ >= text_.size()) return fail(std::string(kEofString));
          if (text_[pos_] != expected) return fail("unexpected end of hex escape");
          ++pos_;
        }
        std::uint32_t low;
        if (!read_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out) text::append_utf8(*out, cp);
      return true;
    }
    default:
      return fail("invalid escape");
  }
  ++pos_;
  if (out) out->push_back(plain);
  return true;
}

// Input that is no number fails as "invalid number" instead of naming the type found, which is why
// the caller should peek first.
bool TextReader::read_number(Number& out) {
  peek();
  return parse_number(&out);
}

namespace {

// An integer's Number: u64 when not negative, i64 when its magnitude fits; false otherwise.
bool integer_number(std::uint64_t mantissa, bool negative, Number& number) {
  // The magnitude of the lowest int64, one more than that of the highest.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (!negative) {
    number.kind = Value::Kind::u64;
    number.u = mantissa;
    return true;
  }
  if (mantissa != 0 && mantissa <= kMinMagnitude) {
    number.kind = Value::Kind::i64;
    // Negating in unsigned arithmetic avoids signed overflow: for a mantissa of 2^63 the result
    // wraps to 2^63 again, which converts to the lowest int64.
    number.i = static_cast<std::int64_t>(0 - mantissa);
    return true;
  }
  // "-0" has no signed-integer form that keeps its sign: it is the float -0.0.
  return false;
}

// Whether a well-formed number that from_chars finds out of range is too small (a zero)
// rather than too large: by the place of its first significant digit plus its exponent.
bool underflows(const char* begin, const char* end) {
  // place is the decimal position of the first significant digit: 3 for "123", 0 for "0.5", -2 for
  // "0.001". Adding the exponent gives the order of magnitude, so "123e400" gives 403, too large,
  // and "0.001e-400" gives -402, too small.
  const char* q = begin + (*begin == '-' ? 1 : 0);
  long long place = 0;
  while (q < end && is_digit(*q) && *q == '0') ++q;
  if (q < end && is_digit(*q)) {
    while (q < end && is_digit(*q)) ++q, ++place;
  } else if (q < end && *q == '.') {
    ++q;
    long long zeros = 0;
    while (q < end && *q == '0') ++q, ++zeros;
    place = -zeros;
  }
  while (q < end && *q != 'e' && *q != 'E') ++q;
  long long exponent = 0;
  if (q < end) {
    ++q;
    const bool exp_negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    for (; q < end; ++q) {
      // Stops growing once the exponent reaches a billion, so an endless row of digits cannot
      // overflow; the sign of the sum is already settled for ordinary lengths of text.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*q - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  // Zero is a sufficient dividing line because the values that reach here lie far from 1, beyond
  // either end of the range of double.
  return place + exponent <= 0;
}

}  // namespace

// Checks the JSON grammar by hand while gathering the integer, then picks the kind. It does not
// skip whitespace, so the position must already be on the number. Even with a null out the
// conversion runs, so that a skipped number fails for range just as a stored one does.
bool TextReader::parse_number(Number* out) {
  const char* const s = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  std::size_t p = pos_;
  const bool negative = p < n && s[p] == '-';
  if (negative) ++p;
  if (p >= n) {
    pos_ = p;
    return fail(std::string(kEofValue));
  }
  std::uint64_t mantissa = 0;
  bool too_long = false;  // the integer does not fit 64 bits
  if (s[p] == '0') {
    ++p;
    // JSON allows no leading zeros: "01" fails at its second digit, while "0", "0.5" and "0e1"
    // pass.
    if (p < n && is_digit(s[p])) {
      pos_ = p;
      return fail("invalid number");
    }
  } else if (is_digit(s[p])) {
    for (; p < n && is_digit(s[p]); ++p) {
      const unsigned d = static_cast<unsigned>(s[p] - '0');
      // Tests before multiplying, so the mantissa cannot wrap. With 1844674407370955161 gathered,
      // a next digit 5 still fits and gives the largest uint64, while 6 sets too_long. The flag
      // stays set, and the mantissa is then ignored.
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        too_long = true;
      } else {
        mantissa = mantissa * 10 + d;
      }
    }
  } else {
    pos_ = p;
    return fail("invalid number");
  }
  bool is_float = false;
  // A fraction or an exponent needs at least one digit: "1." at the end of the text is reported as
  // EOF, "1.x" as an invalid number.
  auto digits = [&]() {
    if (p >= n) {
      pos_ = p;
      return fail(std::string(kEofValue));
    }
    if (!is_digit(s[p])) {
      pos_ = p;
      return fail("invalid number");
    }
    while (p < n && is_digit(s[p])) ++p;
    return true;
  };
  if (p < n && s[p] == '.') {
    ++p;
    if (!digits()) return false;
    is_float = true;
  }
  if (p < n && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
    if (!digits()) return false;
    is_float = true;
  }
  // Set before the conversion, so a range error is reported at the place just after the number.
  pos_ = p;

  Number number;
  // Integers that fit neither 64-bit kind, and "-0", fall through to the float conversion.
  if (!is_float && !too_long && integer_number(mantissa, negative, number)) {
    if (out) *out = number;
    return true;
  }
  number.kind = Value::Kind::f64;
  // from_chars ignores the locale and accepts the leading minus; it must consume the whole span
  // that the grammar check accepted.
  const auto res = std::from_chars(s + start, s + p, number.f);
  if (res.ec == std::errc::result_out_of_range) {
    if (!underflows(s + start, s + p)) return fail("number out of range");
    // On a range error from_chars leaves its output unchanged, so the zero is stored here, keeping
    // the sign.
    number.f = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != s + p) {
    return fail("invalid number");
  }
  if (out) *out = number;
  return true;
}

bool TextReader::skip_string() {
  return read_string_body(nullptr);
}

// Dispatches on the first byte and recurses for elements and members; the budget keeps that
// recursion, and so the call stack, bounded. On failure out may already hold a null or a boolean
// from a broken literal.
bool TextReader::read_value(Value& out) {
  switch (peek()) {
    case -1:
      return fail(std::string(kEofValue));
    case 'n':
      out = Value();
      return read_literal("null");
    case 't':
      out = Value(true);
      return read_literal("true");
    case 'f':
      out = Value(false);
      return read_literal("false");
    case '"': {
      ++pos_;
      std::string s;
      if (!read_string_body(&s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': {
      ++pos_;
      if (!enter()) return false;
      Array items;
      bool first = true, more;
      for (;;) {
        if (!next_element(first, more)) return false;
        if (!more) break;
        // The element is created first and read in place. The reference stays valid because nested
        // reads fill their own arrays.
        items.emplace_back();
        if (!read_value(items.back())) return false;
      }
      // next_element leaves the bracket unread, so it must be taken here. Objects need no such
      // step, as next_key takes the closing brace.
      if (!end_array()) return false;
      leave();
      out = Value(std::move(items));
      return true;
    }
    case '{': {
      ++pos_;
      if (!enter()) return false;
      Object members;
      bool first = true, more;
      for (;;) {
        std::string_view key;
        if (!next_key(first, key, more)) return false;
        if (!more) break;
        // The key may be a view into key_scratch_, which a key inside the member's value can
        // overwrite, so it is copied before the value is read.
        std::string owned(key);
        if (!colon()) return false;
        Value v;
        if (!read_value(v)) return false;
        // Appending without a lookup avoids a search per member; the merge after the loop restores
        // unique keys before the object is handed out.
        members.append_unchecked(std::move(owned), std::move(v));
      }
      leave();
      members.merge_repeated_keys();
      out = Value(std::move(members));
      return true;
    }
    default:
      break;
  }
  const int c = peek();
  if (c == '-' || is_digit(c)) {
    Number number;
    if (!parse_number(&number)) return false;
    switch (number.kind) {
      case Value::Kind::u64:
        out = Value(number.u);
        break;
      case Value::Kind::i64:
        out = Value(number.i);
        break;
      default:
        out = Value(number.f);
    }
    return true;
  }
  return fail("expected value");
}

// The stack string replaces recursion. For [1,{"a":2}] it goes from "[" to "[{" and back to "[" as
// the brace closes, and is empty after the final bracket.
bool TextReader::skip_value() {
  // Open containers, innermost last: '[' or '{'. Grows on the heap only when deep.
  std::string open;
  for (;;) {
    // A value is expected here.
    const int c = peek();
    switch (c) {
      case -1:
        return fail(std::string(kEofValue));
      case 'n':
        if (!read_literal("null")) return false;
        break;
      case 't':
        if (!read_literal("true")) return false;
        break;
      case 'f':
        if (!read_literal("false")) return false;
        break;
      case '"':
        ++pos_;
        if (!skip_string()) return false;
        break;
      case '[':
      case '{': {
        ++pos_;
        const int close = c == '[' ? ']' : '}';
        const int next = peek();
        // An empty container is already a complete value, so it never enters the stack.
        if (next == close) {
          ++pos_;
          break;
        }
        open.push_back(static_cast<char>(c));
        if (c == '[' && next < 0) return fail(std::string(kEofList));
        if (c == '{') {
          if (next < 0) return fail(std::string(kEofObject));
          if (next != '"') return fail("key must be a string");
          // The first key and its colon are taken here, so the outer loop again starts at a value,
          // as it does for an array element.
          ++pos_;
          if (!skip_string() || !colon()) return false;
        }
        continue;
      }
      default:
        if (c != '-' && !is_digit(c)) return fail("expected value");
        if (!parse_number(nullptr)) return false;
    }
    // After a complete value: close what ends here, or move on to the next value.
    for (;;) {
      // With no container left open, the value just completed is the one to skip.
      if (open.empty()) return true;
      const char frame = open.back();
      const int close = frame == '[' ? ']' : '}';
      const int next = peek();
      if (next == close) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (next == ',') {
        ++pos_;
        const int after = peek();
        // An end of text after an array's comma needs no check here: the outer loop finds it and
        // reports the missing value.
        if (after == close) return fail("trailing comma");
        if (frame == '{') {
          if (after < 0) return fail(std::string(kEofValue));
          if (after != '"') return fail("key must be a string");
          ++pos_;
          if (!skip_string() || !colon()) return false;
        }
        break;
      }
      if (next < 0) return fail(std::string(frame == '[' ? kEofList : kEofObject));
      return fail(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
  }
}

// The caller starts with first true and passes the same variable each time. An initial comma, as
// in "[,", is answered as an element, so the value read that follows has to reject it.
bool TextReader::next_element(bool& first, bool& more) {
  int c = peek();
  if (c == ']') {
    more = false;
    return true;
  }
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
    if (c == ']') return fail("trailing comma");
    if (c < 0) return fail(std::string(kEofValue));
  } else if (c < 0) {
    return fail(std::string(kEofList));
  } else if (first) {
    first = false;
  } else {
    return fail("expected `,` or `]`");
  }
  more = true;
  return true;
}

// Also serves callers that stop before the last element: a comma followed by a further element
// then gives "trailing characters", while one followed by the bracket gives "trailing comma".
bool TextReader::end_array() {
  const int c = peek();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    return fail(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c < 0) return fail(std::string(kEofList));
  return fail("trailing characters");
}

bool TextReader::next_key(bool& first, std::string_view& key, bool& more) {
  int c = peek();
  if (c == '}') {
    ++pos_;
    more = false;
    return true;
  }
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c < 0) {
    return fail(std::string(kEofObject));
  } else if (first) {
    first = false;
  } else {
    return fail("expected `,` or `}`");
  }
  if (c == '"') {
    ++pos_;
    // Keys without escapes are returned in place; others are decoded into the scratch.
    const std::size_t begin = pos_;
    std::size_t p = begin;
    while (p < text_.size() && plain_byte(static_cast<unsigned char>(text_[p]))) ++p;
    if (p < text_.size() && text_[p] == '"') {
      key = text_.substr(begin, p - begin);
      pos_ = p + 1;
    } else {
      // Keys with non-ASCII bytes come this way too, so that their encoding is checked.
      if (!read_string_body(&key_scratch_)) return false;
      key = key_scratch_;
    }
    more = true;
    return true;
  }
  // A closing brace can be met here only after a comma, since one at the start of the call has
  // already returned.
  if (c == '}') return fail("trailing comma");
  if (c < 0) return fail(std::string(kEofValue));
  return fail("key must be a string");
}

bool TextReader::colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c < 0) return fail(std::string(kEofObject));
  return fail("expected `:`");
}

// Always returns false. Scalars are read to their end, so the error lies after them, while arrays
// and objects are named by their bracket alone and the position stays on it.
bool TextReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek();
  switch (c) {
    case -1:
      return fail(std::string(kEofValue));
    case 'n':
      if (!read_literal("null")) return false;
      found = "null";
      break;
    case 't':
    case 'f':
      if (!read_literal(c == 't' ? "true" : "false")) return false;
      found = describe_bool(c == 't');
      break;
    case '"': {
      ++pos_;
      std::string s;
      if (!read_string_body(&s)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail("expected value");
      Number number;
      if (!parse_number(&number)) return false;
      found = number.describe();
    }
  }
  return fail(reason::invalid_type(found, expected));
}

}  // namespace lumivane::json
