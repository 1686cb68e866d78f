/*
 * Turns JSON values into JavaScript-style text, recursing through arrays, and turns a double into
 * the JSON number kind that suits it.
 */
#include "protocol/json/js_string.h"

#include <cmath>
#include <cstdint>

#include "protocol/text/js_number.h"

namespace lumivane::json {

std::string js_string_of_value(const Value* value) {
  if (value == nullptr) return "undefined";
  switch (value->kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return value->as_bool() ? "true" : "false";
    case Value::Kind::u64:
    case Value::Kind::i64:
    case Value::Kind::f64:
      // Integers pass through a double as well, so 9007199254740993 comes out as 9007199254740992.
      return text::format_js_number(value->to_f64());
    case Value::Kind::string:
      return value->as_string();
    case Value::Kind::array: {
      std::string out;
      bool first = true;
      for (const Value& element : value->as_array()) {
        if (!first) out += ',';
        first = false;
        // The comma is already written, so a null keeps its empty place: ["a",null,["b","c"]]
        // gives "a,,b,c".
        if (!element.is_null()) out += js_string_of_value(&element);
      }
      return out;
    }
    case Value::Kind::object:
      return "[object Object]";
  }
  return {};
}

Value js_number_value(double x) {
  if (!std::isfinite(x)) return Value();
  // The bound also keeps both integer casts in range; 2^53 itself stays a float, and -0.0 becomes
  // unsigned 0.
  if (x == std::trunc(x) && std::fabs(x) < 9007199254740992.0) {
    if (x < 0) return Value(static_cast<std::int64_t>(x));
    return Value(static_cast<std::uint64_t>(x));
  }
  return Value(x);
}

}  // namespace lumivane::json
