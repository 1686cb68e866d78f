#pragma once

// JSON values as JavaScript's String() writes them, for texts that the assistant builds
// from tool arguments and results.

#include <string>

#include "protocol/json/value.h"

namespace lumivane::json {

// "undefined" for no value (null pointer), "null", "true", "false"; numbers as
// `text::format_js_number` of their 64-bit float; a text as itself; an array as its
// elements joined with "," (a null element gives nothing, nested arrays flatten);
// an object as "[object Object]".
std::string js_string_of_value(const Value* value);

// A number as the navigator writes it into JSON: a whole number below 2^53 in magnitude
// as an integer, any other finite number as a float, a non-finite one as null.
Value js_number_value(double x);

}  // namespace lumivane::json
