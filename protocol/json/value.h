#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumivane::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// An object's members in the order in which they were read or added. Each key occurs
// at most once: putting a key again keeps its first place and takes the new value.
class Object {
 public:
  // Defined below, once `Member` is complete.
  Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  // The value under `key`, or nullptr. Linear: objects that records read are small.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Sets `key` to `value`: in place when the key is present, else as a new last member.
  void insert_or_assign(std::string key, Value value);

  // Removes `key` by moving the last member into its place (the others keep theirs), as
  // the providers' own JSON layers do: members "a", "b", "c", "d" less "a" give "d", "b",
  // "c". Provider request bodies and their caches see that order. Answers whether the
  // key was there.
  bool swap_remove(std::string_view key);

  // Appends without looking for the key. The caller must restore the unique-key rule
  // with `merge_repeated_keys` before anyone reads the object.
  void append_unchecked(std::string key, Value value);
  // Folds repeated keys into one member at the first one's place, holding the last value.
  void merge_repeated_keys();

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;
};

// A parsed JSON value. Numbers keep the kind in which they were written: a non-negative
// integer is u64, a negative integer i64, anything with a fraction or an exponent (and
// an integer outside both ranges) f64.
class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  explicit Value(bool v) : v_(v) {}
  explicit Value(std::uint64_t v) : v_(v) {}
  explicit Value(std::int64_t v) : v_(v) {}
  explicit Value(double v) : v_(v) {}
  explicit Value(std::string v) : v_(std::move(v)) {}
  explicit Value(const char* v) : v_(std::string(v)) {}
  explicit Value(Array v) : v_(std::move(v)) {}
  explicit Value(Object v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_number() const { return kind() >= Kind::u64 && kind() <= Kind::f64; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  // Any number as the nearest 64-bit float.
  double to_f64() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const {
  return members_.size();
}
inline bool Object::empty() const {
  return members_.empty();
}

// How a value is told in a reason text: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

}  // namespace lumivane::json
