/*
 * Finds values that would not survive being written and read back, and words the failure. The
 * innermost check stores the reason, each enclosing container adds its place as `false` passes
 * outward, and the error text then joins those places from the outside in.
 */
#include <cmath>

#include "protocol/json/codec.h"

namespace lumivane::json {

namespace {

// Where a failure is told, a key from data is cut like every other quoted text.
std::string_view cut_key(std::string_view key) {
  return text::truncate_characters(key, text::kOutsideTextCharacters);
}

}  // namespace

bool Checker::fail(std::string what) {
  what_ = std::move(what);
  // Drops places left by an earlier failure, so the path belongs to this reason alone.
  places_.clear();
  return false;
}

bool Checker::in_field(std::string_view key) {
  places_.emplace_back(key);
  return false;
}

bool Checker::in_item(std::size_t index) {
  places_.push_back('[' + std::to_string(index) + ']');
  return false;
}

bool Checker::in_entry(std::string_view key) {
  std::string place = "[";
  append_string(place, cut_key(key));
  place += ']';
  places_.push_back(std::move(place));
  return false;
}

bool Checker::enter() {
  // The 127th open container passes and the 128th fails.
  if (++depth_ == 128) return fail("nesting deeper than 127 levels");
  return true;
}

Error Checker::error() const {
  Error e;
  e.reason = what_;
  if (places_.empty()) return e;
  e.reason += " at `";
  for (auto it = places_.rbegin(); it != places_.rend(); ++it) {
    // Only a name after another place gets a dot: places stored as "name", "[2]", "items" read
    // `items[2].name`.
    if (it != places_.rbegin() && it->front() != '[') e.reason += '.';
    e.reason += *it;
  }
  e.reason += '`';
  return e;
}

bool check_value(Checker& c, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::f64:
      return std::isfinite(value.as_f64()) || c.fail("non-finite number");
    case Value::Kind::string:
      return text::is_valid_utf8(value.as_string()) || c.fail("text that is not UTF-8");
    case Value::Kind::array:
      return check_items<Codec<Value>>(c, value.as_array());
    case Value::Kind::object: {
      if (!c.enter()) return false;
      for (const Member& m : value.as_object()) {
        // Reported at the object itself, which keeps the malformed key out of the message.
        if (!text::is_valid_utf8(m.key)) return c.fail("a key that is not UTF-8");
        if (!check_value(c, m.value)) return c.in_entry(m.key);
      }
      c.leave();
      return true;
    }
    default:
      return true;
  }
}

}  // namespace lumivane::json
