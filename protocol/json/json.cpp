/*
 * Carries whole JSON values between text and memory: write_value walks a value recursively into a
 * Writer, and parse reads one from text.
 */
#include "protocol/json/json.h"

namespace lumivane::json {

void write_value(Writer& w, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      w.null();
      break;
    case Value::Kind::boolean:
      w.boolean(value.as_bool());
      break;
    case Value::Kind::u64:
      w.u64(value.as_u64());
      break;
    case Value::Kind::i64:
      w.i64(value.as_i64());
      break;
    case Value::Kind::f64:
      w.f64(value.as_f64());
      break;
    case Value::Kind::string:
      w.string(value.as_string());
      break;
    case Value::Kind::array:
      w.begin_array();
      for (const Value& item : value.as_array()) write_value(w, item);
      w.end_array();
      break;
    case Value::Kind::object:
      w.begin_object();
      for (const Member& m : value.as_object()) {
        // These keys are data rather than names from a record's field table, so they take the
        // escaping call.
        w.key_escaped(m.key);
        write_value(w, m.value);
      }
      w.end_object();
      break;
  }
}

Result<Value> parse(std::string_view text) {
  TextReader r(text);
  Value out;
  // finish runs only after a successful read and refuses anything but whitespace after the value;
  // the reader holds the error of whichever step failed.
  if (!r.read_value(out) || !r.finish()) return std::unexpected(r.error());
  return out;
}

}  // namespace lumivane::json
