/*
 * Turns shapes and JSON Schemas into TypeScript text. For shapes, type_of writes unnamed forms in
 * place but gives only a name for records and tagged unions, which name_of enters in named_.
 * declarations() later writes out what named_ holds, and that writing calls type_of again and may
 * enter more names. So type_of has to run on the starting shapes before declarations(), and
 * conflicts are complete only after it. schema_type stands apart and writes nested objects in
 * place, with no names.
 */
#include "tools/contract_gen/ts_types.h"

#include "protocol/json/json.h"

namespace lumivane::contract {

namespace {

// ASCII letters, `_`, `$` and, after the first character, digits: "x2" passes, while "2x",
// "by-key" and an empty key do not. Reserved words pass too, as TypeScript allows them as member
// keys.
bool is_identifier(std::string_view key) {
  if (key.empty()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// `item[]`, with parentheses around a union.
std::string array_of(const std::string& item) {
  // The search is textual, so a union deeper inside, as in `Record<string, A | null>`, also gets
  // parentheses; they do not change the type.
  return item.find(" | ") == std::string::npos ? item + "[]" : "(" + item + ")[]";
}

std::string indentation(int levels) {
  return std::string(static_cast<std::size_t>(levels) * 2, ' ');
}

}  // namespace

// A JSON string, with its quotes and escapes, also reads as a TypeScript string literal.
std::string ts_literal(std::string_view text) {
  return json::to_json(std::string(text));
}

std::string ts_key(std::string_view key) {
  return is_identifier(key) ? std::string(key) : ts_literal(key);
}

// Forms are told apart by address, not content, so a type must give the same shape object each
// time. The first form keeps the name; a later one is noted as a conflict and still gets the name
// back, so that generation can go on. The shapes are kept as pointers and must outlive this
// object.
std::string TsTypes::name_of(const json::Shape& shape, std::string_view name) {
  const auto [at, added] = named_.try_emplace(std::string(name), &shape);
  if (!added && at->second != &shape) {
    conflicts_.push_back("two different forms are both named " + std::string(name));
  }
  return at->first;
}

// Recursion ends at records and unions, which yield just their name, so a record that refers to
// itself does not loop.
std::string TsTypes::type_of(const json::Shape& shape, std::set<std::string>& used) {
  using json::ShapeKind;
  switch (shape.kind) {
    case ShapeKind::null:
      return "null";
    case ShapeKind::text:
      return "string";
    case ShapeKind::flag:
      return "boolean";
    case ShapeKind::number:
      return "number";
    case ShapeKind::any:
      return "unknown";
    case ShapeKind::optional:
      return type_of(shape.item(), used) + " | null";
    case ShapeKind::list:
      return array_of(type_of(shape.item(), used));
    case ShapeKind::tuple: {
      // A tuple has one item shape for all its places: length 2 over a number gives `[number,
      // number]`.
      const std::string item = type_of(shape.item(), used);
      std::string out = "[";
      for (std::size_t i = 0; i < shape.length; ++i) out += (i ? ", " : "") + item;
      return out + "]";
    }
    case ShapeKind::map:
      return "Record<string, " + type_of(shape.item(), used) + ">";
    case ShapeKind::enumeration: {
      std::string out;
      for (const std::string_view name : shape.names) {
        out += (out.empty() ? "" : " | ") + ts_literal(name);
      }
      return out.empty() ? "never" : out;
    }
    case ShapeKind::record:
    case ShapeKind::tagged_union: {
      std::string name = name_of(shape, shape.name);
      used.insert(name);
      return name;
    }
  }
  return "unknown";
}

// The local `used` is dropped; what counts here is that type_of enters the names of the fields'
// records in named_ for declarations() to find.
std::string TsTypes::members(const json::Shape& record, std::string_view tag) {
  std::set<std::string> used;
  std::string out;
  if (!tag.empty()) out += "  type: " + ts_literal(tag) + ";\n";
  for (const json::ShapeField& field : record.fields) {
    const json::Shape& shape = field.shape();
    // Only an optional shape can be left out. Its inner shape is then written, so a left-out
    // number gives `omitted?: number` with no `| null`.
    const bool left_out = shape.kind == json::ShapeKind::optional && field.omit_when_absent;
    const json::Shape& written = left_out ? shape.item() : shape;
    out += "  " + ts_key(field.key) + (left_out ? "?: " : ": ") + type_of(written, used) + ";\n";
  }
  return out;
}

std::string TsTypes::declare(const std::string& name, const json::Shape& shape) {
  if (shape.kind == json::ShapeKind::tagged_union) {
    std::string alternatives, out;
    for (const json::ShapeRef ref : shape.alternatives) {
      const json::Shape& alternative = ref();
      // The union's name goes in front, "Message" and "Ping" giving "MessagePing", so a record
      // used in two unions gets an interface for each, with its tag.
      const std::string alternative_name =
          name_of(alternative, name + std::string(alternative.name));
      alternatives += (alternatives.empty() ? "" : " | ") + alternative_name;
    }
    return "export type " + name + " = " + alternatives + ";\n";
  }
  // An alternative carries its union's tag.
  std::string_view tag;
  // A record under its own name has no `type` member; a different name means that it was entered
  // as an alternative above.
  if (name != shape.name) tag = shape.tag;
  return "export interface " + name + " {\n" + members(shape, tag) + "}\n";
}

std::string TsTypes::declarations() {
  std::map<std::string, std::string> done;
  for (;;) {
    // Declaring one may name more; go on until a pass names nothing new.
    const std::size_t before = named_.size();
    // Walks a copy, since declare() may add to named_; names added meanwhile wait for the next
    // pass.
    for (const auto& [name, shape] : std::map(named_)) {
      if (!done.contains(name)) done.emplace(name, declare(name, *shape));
    }
    // Starting from Sample alone, the first pass enters Inner, so the size grows from 1 to 2 and
    // the loop goes on. The second pass declares Inner, enters nothing, and ends it.
    if (named_.size() == before && done.size() == named_.size()) break;
  }
  std::string out;
  for (const auto& [name, text] : done) out += (out.empty() ? "" : "\n") + text;
  return out;
}

const json::Shape* TsTypes::find(std::string_view name) const {
  const auto at = named_.find(name);
  return at == named_.end() ? nullptr : at->second;
}

// The order of the checks matters: anyOf comes before enum, and enum before type, so a string
// schema with an enum gives its literals and not `string`.
std::string schema_type(const json::Value& schema, int indent) {
  if (schema.kind() != json::Value::Kind::object) return "unknown";
  const json::Object& object = schema.as_object();
  if (const json::Value* any = object.find("anyOf");
      any && any->kind() == json::Value::Kind::array) {
    std::string out;
    for (const json::Value& alternative : any->as_array()) {
      out += (out.empty() ? "" : " | ") + schema_type(alternative, indent);
    }
    return out;
  }
  if (const json::Value* names = object.find("enum");
      names && names->kind() == json::Value::Kind::array) {
    std::string out;
    for (const json::Value& name : names->as_array()) {
      // Values other than strings, such as numbers or null, are written as their JSON text.
      const std::string literal = name.kind() == json::Value::Kind::string
                                      ? ts_literal(name.as_string())
                                      : json::to_json(name);
      out += (out.empty() ? "" : " | ") + literal;
    }
    return out;
  }
  const json::Value* type = object.find("type");
  // A `type` that is absent or not a string becomes empty and falls through to `unknown`.
  const std::string kind =
      type && type->kind() == json::Value::Kind::string ? type->as_string() : "";
  if (kind == "string") return "string";
  if (kind == "number" || kind == "integer") return "number";
  if (kind == "boolean") return "boolean";
  if (kind == "null") return "null";
  if (kind == "array") {
    const json::Value* items = object.find("items");
    const std::string item = items ? schema_type(*items, indent) : "unknown";
    const json::Value* min = object.find("minItems");
    const json::Value* max = object.find("maxItems");
    // Only equal bounds from 1 to 16 make a tuple; other arrays stay lists, which also limits how
    // often the item's text is repeated.
    if (min && max && min->is_number() && max->is_number() && min->to_f64() == max->to_f64() &&
        max->to_f64() >= 1 && max->to_f64() <= 16) {
      std::string out = "[";
      for (int i = 0; i < static_cast<int>(max->to_f64()); ++i) out += (i ? ", " : "") + item;
      return out + "]";
    }
    return array_of(item);
  }
  if (kind == "object") {
    const json::Value* properties = object.find("properties");
    if (!properties || properties->kind() != json::Value::Kind::object ||
        properties->as_object().size() == 0) {
      // An empty `{}` would accept nearly any value in TypeScript; this form allows no members.
      return "Record<string, never>";
    }
    std::set<std::string> required;
    if (const json::Value* r = object.find("required");
        r && r->kind() == json::Value::Kind::array) {
      for (const json::Value& key : r->as_array()) {
        if (key.kind() == json::Value::Kind::string) required.insert(key.as_string());
      }
    }
    std::string out = "{\n";
    for (const json::Member& m : properties->as_object()) {
      // A nested object gets the deeper level too, so its closing brace lines up with the key that
      // holds it.
      out += indentation(indent + 1) + ts_key(m.key) + (required.contains(m.key) ? ": " : "?: ") +
             schema_type(m.value, indent + 1) + ";\n";
    }
    return out + indentation(indent) + "}";
  }
  return "unknown";
}

}  // namespace lumivane::contract
