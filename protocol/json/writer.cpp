/*
 * Turns strings, integers and floating-point values into JSON text, appending to a buffer that the
 * caller owns and never clearing it. Floating-point values take one path: the standard library
 * produces the shortest round-trip digits in scientific form, and a layout step then rearranges
 * those digits into plain or exponent notation. Both float widths share that path through a
 * template, so the width decides how many digits are needed. No state is kept between calls, and
 * commas are left to the caller.
 */
#include "protocol/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace lumivane::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  // Start of the stretch not yet copied. Ordinary bytes only move p forward, and the whole stretch
  // is appended at once when an escape or the end is reached.
  const char* run = p;
  for (; p != end; ++p) {
    // The cast keeps UTF-8 bytes of 0x80 and above from comparing as negative where char is
    // signed. Without it they would fall below 0x20 and be taken for control characters.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    // Skips the escaped byte itself, since the switch writes its replacement. This leaves an empty
    // stretch when two escapes are adjacent.
    run = p + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(run, end);
  out += '"';
}

namespace {

// Lays out shortest round-trip digits given in scientific form ([-]d[.ddd]e±XX) by the
// float rule.
void append_float_layout(std::string& out, const char* p, const char* end) {
  // The sign is written first, so the digit loop and both notations deal with the magnitude only.
  if (*p == '-') {
    out += '-';
    ++p;
  }
  // Room enough for a 64-bit float, whose shortest round-trip form has at most 17 significant
  // digits.
  char digits[20];
  int ndigits = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[ndigits++] = *p;
  }
  ++p;  // 'e'
  int exponent = 0;
  // std::from_chars accepts a minus sign but not a plus sign, so the plus is stepped over. Leading
  // zeros are harmless: "e+02" reads as 2.
  std::from_chars(*p == '+' ? p + 1 : p, end, exponent);

  // The range is tested on the decimal exponent, not on the value. It covers 1e-5 (exponent -5) up
  // to the largest value below 1e16 (exponent 15).
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      const int whole = exponent + 1;  // digits before the decimal point
      // No fraction digits remain, so zeros fill up to the decimal point and ".0" marks the value
      // as a float. For 512, "5.12e+02" gives digits 512 and whole 3, hence "512.0"; for 1e15, one
      // digit and 15 zeros come before ".0". In the other branch 1234.5 has digits 12345 and whole
      // 4, so the point falls after the fourth digit.
      if (ndigits <= whole) {
        out.append(digits, ndigits);
        out.append(whole - ndigits, '0');
        out += ".0";
      } else {
        out.append(digits, whole);
        out += '.';
        out.append(digits + whole, ndigits - whole);
      }
    } else {
      out += "0.";
      // The first significant digit stands at decimal place -exponent, so one zero fewer comes
      // before it. For 2.5e-05 that is four zeros and then 25, giving 0.000025.
      out.append(-exponent - 1, '0');
      out.append(digits, ndigits);
    }
    return;
  }
  out += digits[0];
  if (ndigits > 1) {
    out += '.';
    out.append(digits + 1, ndigits - 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  // The exponent is written again as a plain integer, which drops the zero padding of the input:
  // "1e-07" becomes "1e-7".
  append_u64(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
}

// Removes the values that have no digits to lay out, then formats the rest. F must stay the
// caller's own type, because std::to_chars picks the shortest digits for that width: 0.1f gives
// 1e-01, while the same value widened to double would need 0.10000000149011612.
template <class F>
void append_floating(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    // Both zeros compare equal to 0, so the sign has to be read from the sign bit.
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The longest shortest-form double needs 24 characters: sign, 17 digits, point and a
  // five-character exponent such as e-308. The conversion therefore fits, and its error code is
  // not examined.
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  append_float_layout(out, sci, res.ptr);
}

}  // namespace

void append_float(std::string& out, double value) {
  append_floating(out, value);
}

void append_float32(std::string& out, float value) {
  append_floating(out, value);
}

void append_compact_number(std::string& out, double value) {
  constexpr double kTwoTo53 = 9007199254740992.0;
  // The range test comes before the conversion to a 64-bit integer, which would be undefined for
  // values that do not fit. The limit is exclusive: 2^53 itself goes to append_float and comes out
  // as 9007199254740992.0, while 512.0 comes out as 512.
  if (std::isfinite(value) && std::fabs(value) < kTwoTo53 && value == std::trunc(value)) {
    // -0.0 is whole too; it is written as 0 like every other integral value.
    append_i64(out, static_cast<std::int64_t>(value));
    return;
  }
  append_float(out, value);
}

void append_u64(std::string& out, std::uint64_t value) {
  // A 64-bit integer takes at most 20 characters, sign included, so std::to_chars cannot run out
  // of room here or in append_i64.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

}  // namespace lumivane::json
