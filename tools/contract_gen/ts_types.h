#pragma once

// TypeScript types of the JSON forms the back end writes (json/shape.h) and of the viewer
// tools' input schemas. Records and tagged unions are named: each is declared once in the
// contract's records file and referred to by name elsewhere.
//
// A record field maps by how it is written: a required field as `key: T`, an optional one
// as `key: T | null`, or `key?: T` when an absent value is left out; a field with a
// default is always written, so it is `key: T` too.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/shape.h"
#include "protocol/json/value.h"

namespace lumivane::contract {

// A type's name, a text literal or a member's key as TypeScript writes them.
std::string ts_literal(std::string_view text);
std::string ts_key(std::string_view key);

class TsTypes {
 public:
  // The type of `shape`, with the names it refers to added to `used` and declared later.
  std::string type_of(const json::Shape& shape, std::set<std::string>& used);

  // `export` declarations of every record and union named so far, and of those they
  // name, in name order.
  std::string declarations();

  // The shape declared under `name`, or null.
  const json::Shape* find(std::string_view name) const;

  // One line each for a name that two different forms claim.
  const std::vector<std::string>& conflicts() const { return conflicts_; }

 private:
  std::string name_of(const json::Shape& shape, std::string_view name);
  std::string declare(const std::string& name, const json::Shape& shape);
  std::string members(const json::Shape& record, std::string_view tag);

  std::map<std::string, const json::Shape*, std::less<>> named_;
  std::vector<std::string> conflicts_;
};

// The type of a JSON Schema (the draft-07 subset of the viewer tools: type, enum, anyOf,
// items with minItems and maxItems, properties with required), its object members
// indented by `indent` levels. An array whose length is fixed is a tuple.
std::string schema_type(const json::Value& schema, int indent);

}  // namespace lumivane::contract
