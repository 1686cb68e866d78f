/*
 * Checks a viewer tool call's arguments against the tool's JSON schema and turns them into a typed
 * record. `parse_viewer_tool` finds the tool's row, gets its schema from a table parsed once, and
 * runs a `Validator` over the arguments. The validator walks schema and value together, builds a
 * cleaned copy, and shares one path and one error list across its recursion. An empty error list
 * is what counts as success, since a copy may come back even when problems were found. Only then
 * is the cleaned copy wrapped as a call and handed to `read_parsed_tool`, whose refusal is
 * reported as invalid arguments too.
 */
#include "protocol/tools/tool_validation.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "protocol/json/codec.h"
#include "protocol/json/json.h"
#include "protocol/json/writer.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"
#include "protocol/tools/tool_call_reader.h"

namespace lumivane::tools {

namespace {

using json::Value;
using Kind = json::Value::Kind;

// The largest integer that a 64-bit float holds exactly, and so the largest that the
// integer check accepts.
constexpr double kLargestSafeInteger = 9007199254740991.0;

// A bound as messages write it: whole numbers below 10^15 without a decimal point
// ("1", "-1000000"), any other in the shortest fixed form that reads back the same.
std::string bound_text(double x) {
  // Fixed notation of a double can run past 300 characters, for the largest magnitudes as well as
  // the tiniest fractions, so a buffer sized for ordinary numbers would not do.
  char buf[400];
  std::to_chars_result r;
  // The magnitude test comes first and keeps the cast to a 64-bit integer in range; a double
  // outside that range would make the cast undefined. 512.0 gives "512", while 0.5 fails the
  // second test and is written as "0.5" below.
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(x));
  } else {
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  }
  // `to_chars` writes no terminating zero, so the end of the text is taken from `r.ptr`.
  return std::string(buf, r.ptr);
}

// A numeric keyword's value; one that is not a number counts as `fallback`.
double bound_or(const Value& v, double fallback) {
  // `check_number` passes the lowest or highest finite double as fallback, so that a `minimum` or
  // `maximum` that is not a number refuses no finite value.
  return v.is_number() ? v.to_f64() : fallback;
}

// Names a value's type for the "received ..." part of a message. A null pointer means the property
// is missing and reads as "undefined", which keeps it apart from a JSON null; the three ways a
// number is stored all read as "number".
const char* received(const Value* v) {
  if (!v) return "undefined";
  switch (v->kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "boolean";
    case Kind::u64:
    case Kind::i64:
    case Kind::f64:
      return "number";
    case Kind::string:
      return "string";
    case Kind::array:
      return "array";
    case Kind::object:
      return "object";
  }
  return "undefined";
}

// An integer may be stored signed or unsigned, and `json_equal` must treat both as one kind.
bool is_integer_kind(Kind k) {
  return k == Kind::u64 || k == Kind::i64;
}

// Equality as JSON: numbers of the same kind and value (1 and 1.0 differ; an integer is
// one kind however it was stored), objects with the same members in any order.
bool json_equal(const Value& a, const Value& b) {
  // Integers are settled before the kinds are compared, or a 5 stored as i64 would differ from a 5
  // stored as u64.
  if (is_integer_kind(a.kind()) && is_integer_kind(b.kind())) {
    if (a.kind() == b.kind()) return a == b;
    const Value& u = a.kind() == Kind::u64 ? a : b;
    const Value& i = a.kind() == Kind::u64 ? b : a;
    // The sign is tested before the cast: -1 cast to unsigned would be 18446744073709551615 and
    // would equal that u64.
    return i.as_i64() >= 0 && static_cast<std::uint64_t>(i.as_i64()) == u.as_u64();
  }
  // From here on different kinds are unequal, which is what makes 1 and 1.0 differ.
  if (a.kind() != b.kind()) return false;
  if (a.kind() == Kind::array) {
    const json::Array& x = a.as_array();
    const json::Array& y = b.as_array();
    // Equal sizes also keep `y[i]` within bounds in the loop.
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!json_equal(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.kind() == Kind::object) {
    const json::Object& x = a.as_object();
    const json::Object& y = b.as_object();
    // With equal sizes, finding each member of `x` in `y` is enough; `y` can then hold no further
    // key, so no second pass the other way is needed.
    if (x.size() != y.size()) return false;
    for (const json::Member& m : x) {
      const Value* other = y.find(m.key);
      if (!other || !json_equal(m.value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// Stands for `\d+` over the whole text. An empty text fails because the plus sign asks for at
// least one digit, so "study-" alone does not match.
bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The two patterns of the tool schemas, matched by hand; any other pattern never matches.
bool matches_pattern(std::string_view pattern, std::string_view text) {
  static constexpr std::string_view study = "study-";
  static constexpr std::string_view series = "-series-";
  // Both patterns begin with this prefix, so it is cut off once and only the rest is compared.
  if (!text.starts_with(study)) return false;
  const std::string_view rest = text.substr(study.size());
  if (pattern == "^study-\\d+$") return all_ascii_digits(rest);
  if (pattern == "^study-\\d+-series-\\d+$") {
    // For "study-12-series-3" the rest is "12-series-3" and the separator is found at 2, leaving
    // "12" and "3" to be checked as digits. A second separator, as in "study-1-series-2-series-3",
    // leaves "2-series-3" after the first one and fails the digit check.
    const std::size_t at = rest.find(series);
    return at != std::string_view::npos && all_ascii_digits(rest.substr(0, at)) &&
           all_ascii_digits(rest.substr(at + series.size()));
  }
  return false;
}

// Holds the state of one validation. The path and error list belong to the caller and are shared
// by all levels of the recursion: each level pushes its segment before descending and pops it
// afterwards, so a message added at any depth carries its full position.
class Validator {
 public:
  Validator(ErrorPath& path, std::vector<std::string>& errors,
            std::span<const std::string_view> trimmed)
      : path_(path), errors_(errors), trimmed_(trimmed) {}

  // Dispatches on the schema in a fixed order: `anyOf`, a type list, `enum`, then a single type
  // name. `value` is null when a property is missing, and the typed checks report that as
  // "received undefined", so a property with a typed schema must be present even though no
  // `required` list is read. An empty result does not by itself mean a problem, because a missing
  // value under an untyped schema gives one without a message; look at the error list.
  std::optional<Value> check(const Value& schema, const Value* value) {
    if (schema.kind() != Kind::object) return unchecked(value);
    const json::Object& s = schema.as_object();

    // Once an `anyOf` array is found, the other keywords beside it are not consulted; the chosen
    // branch has to carry the whole check.
    if (const Value* any_of = s.find("anyOf"); any_of && any_of->kind() == Kind::array) {
      if (value && value->is_null()) return Value(nullptr);
      // Only the first branch that is not null is used: the tool schemas write a nullable
      // property as [its schema, {"type": "null"}].
      for (const Value& branch : any_of->as_array()) {
        if (!is_null_schema(branch)) return check(branch, value);
      }
      return std::nullopt;
    }

    const Value* type = s.find("type");
    // Must come before `enum`: a schema may allow null through its type list without listing null
    // among the options. The narrowed schema keeps its `enum`, so other values still meet it on
    // the second pass.
    if (type && type->kind() == Kind::array)
      return check_type_list(schema, type->as_array(), value);

    // A `type` beside `enum` is not looked at, since equality with an option already fixes the
    // kind. A missing value gets the same message as a wrong one.
    if (const Value* options = s.find("enum"); options && options->kind() == Kind::array) {
      if (value) {
        for (const Value& option : options->as_array()) {
          if (json_equal(option, *value)) return *value;
        }
      }
      add("Invalid option: expected one of " + option_list(options->as_array()));
      return std::nullopt;
    }

    // Without a type name there is nothing to judge by, so the value is copied as it is.
    if (!type || type->kind() != Kind::string) return unchecked(value);
    const std::string& name = type->as_string();
    if (name == "boolean") {
      if (value && value->kind() == Kind::boolean) return *value;
      add(std::string("Invalid input: expected boolean, received ") + received(value));
      return std::nullopt;
    }
    // Both types share one check and one "expected number" message; only the whole-number test
    // depends on the flag.
    if (name == "number" || name == "integer") return check_number(s, value, name == "integer");
    if (name == "string") return check_string(s, value);
    if (name == "array") return check_array(s, value);
    if (name == "object") return check_object(s, value);
    return unchecked(value);
  }

 private:
  static std::optional<Value> unchecked(const Value* value) {
    // Missing stays missing and adds no message, so `check_object` simply leaves the property out.
    if (!value) return std::nullopt;
    return *value;
  }

  static bool is_null_schema(const Value& schema) {
    if (schema.kind() != Kind::object) return false;
    const Value* type = schema.as_object().find("type");
    return type && type->kind() == Kind::string && type->as_string() == "null";
  }

  // The first type of the list that is not "null" stands for the list (and null passes
  // when the list names it). A list of nothing but "null" would have the check start
  // again on the same schema for ever, so it is refused.
  std::optional<Value> check_type_list(const Value& schema, const json::Array& types,
                                       const Value* value) {
    // Points into the caller's schema, not into the copy made below, so it stays valid while the
    // copy's "type" is overwritten.
    const Value* first = nullptr;
    bool names_null = false;
    for (const Value& t : types) {
      const bool is_null = t.kind() == Kind::string && t.as_string() == "null";
      names_null = names_null || is_null;
      if (!is_null && !first) first = &t;
    }
    // For ["string", "null"] a null is accepted here, and anything else is checked as a plain
    // string.
    if (value && value->is_null() && names_null) return Value(nullptr);
    if (!first) {
      add("Invalid schema: a type list must name a type other than null");
      return std::nullopt;
    }
    // The schema is shared and const, so the type is replaced in a copy. The copy may die on
    // return: the result holds its own values, and path segments that view its keys are popped
    // before `check` comes back.
    Value narrowed = schema;
    narrowed.as_object().insert_or_assign("type", *first);
    return check(narrowed, value);
  }

  // Each option as compact JSON, joined by "|": "\"pause\"|\"resume\"".
  static std::string option_list(const json::Array& options) {
    std::string joined;
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (i) joined += '|';
      // Writing the option as JSON puts quotes round strings, so the option "1" and the number 1
      // look different in the message.
      json::Writer w;
      json::write_value(w, options[i]);
      joined += w.str();
    }
    return joined;
  }

  // Gives back the value as it was stored, not the double used for comparing, so large integers
  // lose no digits and integers keep their kind.
  std::optional<Value> check_number(const json::Object& s, const Value* value, bool integer) {
    if (!value || !value->is_number()) {
      add(std::string("Invalid input: expected number, received ") + received(value));
      return std::nullopt;
    }
    const double x = value->to_f64();
    // 5.0 passes as an integer here because only the numeric value counts. Rounding in the
    // conversion lets nothing slip past the limit: 9007199254740993 becomes 9007199254740992.0,
    // which is still above it.
    if (integer && (std::fabs(x) > kLargestSafeInteger || x != std::trunc(x))) {
      add("Invalid input: expected int, received number");
      return std::nullopt;
    }
    constexpr double lowest = std::numeric_limits<double>::lowest();
    constexpr double highest = std::numeric_limits<double>::max();
    // Each bound is tested even after another has failed, so one number can give several messages.
    bool failed = false;
    if (const Value* b = s.find("minimum")) {
      if (const double m = bound_or(*b, lowest); m > x) {
        failed = add("Too small: expected number to be >=" + bound_text(m));
      }
    }
    if (const Value* b = s.find("exclusiveMinimum")) {
      // Equality fails here, unlike for `minimum`: with a bound of 0, the value 0 gives "Too
      // small: expected number to be >0".
      if (const double m = bound_or(*b, lowest); m >= x) {
        failed = add("Too small: expected number to be >" + bound_text(m));
      }
    }
    if (const Value* b = s.find("maximum")) {
      if (const double m = bound_or(*b, highest); m < x) {
        failed = add("Too big: expected number to be <=" + bound_text(m));
      }
    }
    if (failed) return std::nullopt;
    return *value;
  }

  std::optional<Value> check_string(const json::Object& s, const Value* value) {
    if (!value || value->kind() != Kind::string) {
      add(std::string("Invalid input: expected string, received ") + received(value));
      return std::nullopt;
    }
    const std::string& text = value->as_string();
    // Lengths are counted in UTF-16 units, not bytes: "é" counts 1 although it takes two bytes in
    // UTF-8, and a character beyond U+FFFF counts 2. For a trimmed top-level property this is the
    // length after trimming.
    const double n = static_cast<double>(text::utf16_length(text));
    bool failed = false;
    if (const Value* b = s.find("minLength"); b && b->is_number() && b->to_f64() > n) {
      failed =
          add("Too small: expected string to have >=" + bound_text(b->to_f64()) + " characters");
    }
    if (const Value* b = s.find("maxLength"); b && b->is_number() && b->to_f64() < n) {
      failed = add("Too big: expected string to have <=" + bound_text(b->to_f64()) + " characters");
    }
    if (const Value* p = s.find("pattern");
        p && p->kind() == Kind::string && !matches_pattern(p->as_string(), text)) {
      failed = add("Invalid string: must match pattern /" + p->as_string() + "/");
    }
    // Both lengths and the pattern have been tried by now, so the caller learns of all the
    // string's problems at once.
    if (failed) return std::nullopt;
    return *value;
  }

  std::optional<Value> check_array(const json::Object& s, const Value* value) {
    if (!value || value->kind() != Kind::array) {
      add(std::string("Invalid input: expected array, received ") + received(value));
      return std::nullopt;
    }
    const json::Array& items = value->as_array();
    const Value* item_schema = s.find("items");
    json::Array kept;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // With no `items` schema the elements are not judged and are copied in order.
      if (!item_schema) {
        kept.push_back(items[i]);
        continue;
      }
      // The index is on the path only while its element is checked, so the count messages below
      // name the array itself.
      path_.emplace_back(i);
      std::optional<Value> item = check(*item_schema, &items[i]);
      path_.pop_back();
      // An element that fails is left out of the copy; its message is already in the error list,
      // and that list is what refuses the call.
      if (item) kept.push_back(std::move(*item));
    }
    const Value* min = s.find("minItems");
    const Value* max = s.find("maxItems");
    if (min && !min->is_number()) min = nullptr;
    if (max && !max->is_number()) max = nullptr;
    // Equal bounds change the wording: with both at 2, three items give "Too big: expected array
    // to have exactly 2 items" instead of "<=2".
    const bool exact = min && max && min->to_f64() == max->to_f64();
    // Counts the elements given, not those kept. Otherwise two points with one bad coordinate
    // could be reported as too few points as well.
    const double n = static_cast<double>(items.size());
    if (min && n < min->to_f64()) {
      add(std::string("Too small: expected array to have ") + (exact ? "exactly " : ">=") +
          bound_text(min->to_f64()) + " items");
    }
    if (max && n > max->to_f64()) {
      add(std::string("Too big: expected array to have ") + (exact ? "exactly " : "<=") +
          bound_text(max->to_f64()) + " items");
    }
    // The array comes back even after a problem, so a caller must not take a returned value as
    // proof that the check passed.
    return Value(std::move(kept));
  }

  std::optional<Value> check_object(const json::Object& s, const Value* value) {
    if (!value || value->kind() != Kind::object) {
      add(std::string("Invalid input: expected object, received ") + received(value));
      return std::nullopt;
    }
    // Walks the schema's properties rather than the given members, which fixes the order of
    // messages and output and drops unknown members from the result.
    const json::Object& given = value->as_object();
    const Value* properties = s.find("properties");
    if (properties && properties->kind() != Kind::object) properties = nullptr;
    // An empty path is what marks the top level, so trimming works only if the caller starts with
    // an empty `path`. A nested property with the same name is not trimmed.
    const bool top_level = path_.empty();
    json::Object out;
    if (properties) {
      for (const json::Member& property : properties->as_object()) {
        const Value* found = given.find(property.key);
        // Declared outside the `if` because `found` may point to it until the check below is done.
        // The caller's arguments stay unchanged; only the validated copy carries the trimmed text.
        Value trimmed;
        if (top_level && found && found->kind() == Kind::string && is_trimmed(property.key)) {
          trimmed = Value(std::string(text::trim_white_space_and_bom(found->as_string())));
          found = &trimmed;
        }
        // The segment views the key inside the schema, which outlives the push and pop around the
        // check.
        path_.emplace_back(std::string_view(property.key));
        std::optional<Value> checked = check(property.value, found);
        path_.pop_back();
        if (checked) out.insert_or_assign(property.key, std::move(*checked));
      }
    }
    const Value* additional = s.find("additionalProperties");
    // Only a literal false makes extra members an error. With any other setting they are left out
    // of the result without a message.
    if (additional && additional->kind() == Kind::boolean && !additional->as_bool()) {
      std::string keys;
      std::size_t count = 0;
      for (const json::Member& m : given) {
        if (properties && properties->as_object().find(m.key)) continue;
        // The post-increment leaves the first key without a comma: two extra keys a and b give
        // `Unrecognized keys: "a", "b"`.
        if (count++) keys += ", ";
        keys += '"';
        // Keys come from the caller and can be of any length, so each is cut before it goes into a
        // message.
        keys += text::truncate_characters(m.key, text::kOutsideTextCharacters);
        keys += '"';
      }
      if (count == 1) add("Unrecognized key: " + keys);
      if (count > 1) add("Unrecognized keys: " + keys);
    }
    return Value(std::move(out));
  }

  bool is_trimmed(std::string_view name) const {
    for (std::string_view t : trimmed_) {
      if (t == name) return true;
    }
    return false;
  }

  // Adds a message, followed by " at " and the path unless the path is empty; returns
  // true (a problem was found).
  bool add(std::string message) {
    // For the segments points, 0, 1 this appends " at points[0][1]". A dot goes before a name
    // unless it comes first, and an index takes brackets without a dot.
    if (!path_.empty()) {
      message += " at ";
      bool first = true;
      for (const PathSegment& segment : path_) {
        if (const auto* name = std::get_if<std::string_view>(&segment)) {
          if (!first) message += '.';
          message += *name;
        } else {
          message += '[';
          message += std::to_string(std::get<std::size_t>(segment));
          message += ']';
        }
        first = false;
      }
    }
    errors_.push_back(std::move(message));
    return true;
  }

  ErrorPath& path_;
  std::vector<std::string>& errors_;
  // A view only; the list of names must outlive the validator, which lives for a single `check`
  // call.
  std::span<const std::string_view> trimmed_;
};

// Parsed once, in table order; a text that does not parse would stand as null (the
// built-in ones all parse, as the tests check).
const std::array<Value, kViewerToolCount>& parsed_schemas() {
  // The language runs this initialiser once even if several threads arrive together. Later calls
  // share the finished array, and `tool_input_schema` hands out copies of its entries.
  static const std::array<Value, kViewerToolCount> schemas = [] {
    std::array<Value, kViewerToolCount> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (auto parsed = json::parse(VIEWER_TOOLS[i].input_schema)) out[i] = std::move(*parsed);
    }
    return out;
  }();
  return schemas;
}

}  // namespace

std::optional<json::Value> validate_tool_input(const json::Value& schema, const json::Value* value,
                                               ErrorPath& path, std::vector<std::string>& errors,
                                               std::span<const std::string_view> trimmed) {
  // Messages are appended and the list is not cleared first, so a caller that reuses a list must
  // compare its size before and after.
  return Validator(path, errors, trimmed).check(schema, value);
}

json::Value tool_input_schema(std::string_view name) {
  const ViewerToolSpec* tool = find_viewer_tool(name);
  if (!tool) return Value(nullptr);
  // `find_viewer_tool` returns a pointer into VIEWER_TOOLS, so the distance from its start is the
  // row number, and the schemas are stored by the same number: the second row, "get_scan_review",
  // gives 1.
  return parsed_schemas()[static_cast<std::size_t>(tool - VIEWER_TOOLS.data())];
}

std::expected<ViewerToolCall, ToolCallFailure> parse_viewer_tool(std::string_view name,
                                                                 const json::Value& arguments) {
  using Kind = ToolCallFailure::Kind;
  const ViewerToolSpec* tool = find_viewer_tool(name);
  if (!tool) return std::unexpected(ToolCallFailure{Kind::unknown_tool, "Unknown viewer tool."});
  const Value schema = tool_input_schema(name);
  std::vector<std::string_view> trimmed;
  // Compares with the name in the table row and collects this tool's properties only, so a "label"
  // is trimmed for one tool without affecting another that also has a "label".
  for (const auto& [tool_name, property] : TRIMMED_TOOL_TEXT_FIELDS) {
    if (tool_name == tool->name) trimmed.push_back(property);
  }
  ErrorPath path;
  std::vector<std::string> errors;
  std::optional<Value> validated = validate_tool_input(schema, &arguments, path, errors, trimmed);
  // Decided by the messages, not by `validated`, which can hold a partial object after a failure.
  if (!errors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (i) joined += '\n';
      joined += errors[i];
    }
    return std::unexpected(ToolCallFailure{Kind::invalid_arguments, std::move(joined)});
  }
  Value input = validated ? std::move(*validated) : Value(nullptr);
  json::Object call;
  call.insert_or_assign("name", Value(std::string(tool->name)));
  // Copied, not moved: the reader takes over the call object it is given, and the same input is
  // still needed for the result below.
  call.insert_or_assign("input", input);
  // The reader sees only validated and trimmed arguments, under the table's own tool name. It can
  // still refuse, because its records are stricter about number kinds than the schema check.
  auto parsed = read_parsed_tool(Value(std::move(call)));
  if (!parsed)
    return std::unexpected(ToolCallFailure{Kind::invalid_arguments, std::move(parsed.error())});
  return ViewerToolCall{std::move(input), std::move(*parsed), tool};
}

}  // namespace lumivane::tools
