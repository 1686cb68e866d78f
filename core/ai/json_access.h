#pragma once

// Typed lookups into JSON values as the provider translations read them: a member of the
// wrong kind counts as absent, and so does any member of a value that is not an object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json/value.h"

namespace lumivane::core::ai {

inline const json::Value* member(const json::Value* value, std::string_view key) {
  if (value == nullptr || value->kind() != json::Value::Kind::object) return nullptr;
  return value->as_object().find(key);
}
inline const json::Value* member(const json::Value& value, std::string_view key) {
  return member(&value, key);
}

inline const std::string* as_string(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Value::Kind::string) return nullptr;
  return &value->as_string();
}
inline const json::Array* as_array(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Value::Kind::array) return nullptr;
  return &value->as_array();
}
inline const json::Object* as_object(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Value::Kind::object) return nullptr;
  return &value->as_object();
}
inline std::optional<bool> as_bool(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Value::Kind::boolean) return std::nullopt;
  return value->as_bool();
}

inline const std::string* string_member(const json::Value& value, std::string_view key) {
  return as_string(member(value, key));
}
inline const json::Array* array_member(const json::Value& value, std::string_view key) {
  return as_array(member(value, key));
}
inline const json::Object* object_member(const json::Value& value, std::string_view key) {
  return as_object(member(value, key));
}

// A non-negative integer of any integer kind: the reader makes written non-negative
// integers u64, but values built in code may hold them as i64. Numbers written with a
// fraction or an exponent are not integers here.
inline std::optional<std::uint64_t> as_non_negative_integer(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind() == json::Value::Kind::u64) return value->as_u64();
  if (value->kind() == json::Value::Kind::i64 && value->as_i64() >= 0)
    return static_cast<std::uint64_t>(value->as_i64());
  return std::nullopt;
}

// Whether `value` is a text equal to `text`.
inline bool is_text(const json::Value* value, std::string_view text) {
  const std::string* s = as_string(value);
  return s != nullptr && *s == text;
}

// A JSON object built member by member, keeping the order of the calls.
class ObjectBuilder {
 public:
  ObjectBuilder& set(std::string key, json::Value value) {
    object_.insert_or_assign(std::move(key), std::move(value));
    return *this;
  }
  ObjectBuilder& set(std::string key, std::string text) {
    return set(std::move(key), json::Value(std::move(text)));
  }
  ObjectBuilder& set(std::string key, const char* text) {
    return set(std::move(key), json::Value(text));
  }
  json::Object take_object() { return std::move(object_); }
  json::Value take() { return json::Value(std::move(object_)); }

 private:
  json::Object object_;
};

}  // namespace lumivane::core::ai
