#pragma once

// How each kind of record field is written and read. A codec is a type with
//   using type = <the C++ type it serves>;
//   static void write(Writer&, const type&);
//   static bool read(TextReader&, type&);                  // at the text position
//   static bool read(ValueReader&, const Value&, type&);   // from a parsed value
// and, for kinds that can be absent, `static bool absent(const type&)`. A codec whose
// values can be written in a form that does not read back (a float that is not finite,
// text that is not UTF-8, an enumerator outside its names) also has
//   static bool check(Checker&, const type&);
// which refuses such values before they are written; kinds without it always pass.
// `Codec<T>` is the default codec of T; fields may name another (for example
// `CompactNumber` for a double written in the compact number form).

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/json/error.h"
#include "protocol/json/text_reader.h"
#include "protocol/json/value.h"
#include "protocol/json/writer.h"
#include "protocol/text/utf8.h"

namespace lumivane::json {

// Reads records from parsed values and keeps the reason of the first failure.
class ValueReader {
 public:
  bool fail(std::string reason) {
    error_.reason = std::move(reason);
    return false;
  }
  bool fail_invalid_type(const Value& found, std::string_view expected) {
    return fail(reason::invalid_type(describe(found), expected));
  }
  const Error& error() const { return error_; }

 private:
  Error error_;
};

// Checks that a value would read back as it is written, and tells where it would not:
// "non-finite number at `points[1][0]`". Containers take one level each of the same
// budget as the text reader (127 open at once), so what passes can also be parsed.
class Checker {
 public:
  // Records what is wrong with the innermost value; returns false.
  bool fail(std::string what);
  // While a failure unwinds, each container names where it happened; all return false.
  bool in_field(std::string_view key);
  bool in_item(std::size_t index);
  bool in_entry(std::string_view key);

  bool enter();
  void leave() { --depth_; }

  // The reason: what is wrong, then " at `place`" unless it is the value itself.
  Error error() const;

 private:
  std::string what_;
  std::vector<std::string> places_;  // innermost first
  int depth_ = 0;
};

// Writes a parsed value compactly, object members in their stored order.
void write_value(Writer& w, const Value& value);
// Refuses non-finite numbers, texts and keys that are not UTF-8, and nesting beyond the
// budget.
bool check_value(Checker& c, const Value& value);

template <class T>
struct Codec;

template <class C>
concept HasAbsent = requires(const typename C::type& v) {
  { C::absent(v) } -> std::same_as<bool>;
};

template <class C>
concept HasCheck = requires(Checker& c, const typename C::type& v) {
  { C::check(c, v) } -> std::same_as<bool>;
};

template <class C>
bool check_with(Checker& c, const typename C::type& v) {
  if constexpr (HasCheck<C>) {
    return C::check(c, v);
  } else {
    return true;
  }
}

// Items of a list or fixed array, each checked by `Item`.
template <class Item, class Items>
bool check_items(Checker& c, const Items& items) {
  if (!c.enter()) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!check_with<Item>(c, items[i])) return c.in_item(i);
  }
  c.leave();
  return true;
}

// ---- scalars ---------------------------------------------------------------------------

template <>
struct Codec<std::string> {
  using type = std::string;
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static bool check(Checker& c, const std::string& v) {
    return text::is_valid_utf8(v) || c.fail("text that is not UTF-8");
  }
  static bool read(TextReader& r, std::string& out) { return r.read_string(out); }
  static bool read(ValueReader& r, const Value& v, std::string& out) {
    if (v.kind() != Value::Kind::string) return r.fail_invalid_type(v, "a string");
    out = v.as_string();
    return true;
  }
};

template <>
struct Codec<bool> {
  using type = bool;
  static void write(Writer& w, bool v) { w.boolean(v); }
  static bool read(TextReader& r, bool& out) {
    const int c = r.peek();
    if (c != 't' && c != 'f') return r.fail_invalid_type("a boolean");
    out = c == 't';
    return r.read_literal(out ? "true" : "false");
  }
  static bool read(ValueReader& r, const Value& v, bool& out) {
    if (v.kind() != Value::Kind::boolean) return r.fail_invalid_type(v, "a boolean");
    out = v.as_bool();
    return true;
  }
};

inline bool starts_number(int c) {
  return c == '-' || (c >= '0' && c <= '9');
}

// A 64-bit float, written by the float rule; reads any JSON number, never null.
template <>
struct Codec<double> {
  using type = double;
  static void write(Writer& w, double v) { w.f64(v); }
  static bool check(Checker& c, double v) {
    return std::isfinite(v) || c.fail("non-finite number");
  }
  static bool read(TextReader& r, double& out) {
    if (!starts_number(r.peek())) return r.fail_invalid_type("f64");
    Number n;
    if (!r.read_number(n)) return false;
    out = n.to_f64();
    return true;
  }
  static bool read(ValueReader& r, const Value& v, double& out) {
    if (!v.is_number()) return r.fail_invalid_type(v, "f64");
    out = v.to_f64();
    return true;
  }
};

// A 32-bit float, written with the shortest digits of its own precision; reads any JSON
// number within the 32-bit range (rounded to the nearest 32-bit float), never null.
template <>
struct Codec<float> {
  using type = float;
  static void write(Writer& w, float v) { w.f32(v); }
  static bool check(Checker& c, float v) { return std::isfinite(v) || c.fail("non-finite number"); }
  static bool read(TextReader& r, float& out) {
    double wide = 0;
    if (!Codec<double>::read(r, wide)) return false;
    return narrow(wide, out) || r.fail(reason::invalid_value(describe_f64(wide), "f32"));
  }
  static bool read(ValueReader& r, const Value& v, float& out) {
    double wide = 0;
    if (!Codec<double>::read(r, v, wide)) return false;
    return narrow(wide, out) || r.fail(reason::invalid_value(describe_f64(wide), "f32"));
  }

 private:
  static bool narrow(double wide, float& out) {
    if (std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    out = static_cast<float>(wide);
    return true;
  }
};

// A 64-bit float written in the compact number form (whole values below 2^53 as
// integers); read like any float.
struct CompactNumber : Codec<double> {
  static void write(Writer& w, double v) { w.compact_number(v); }
};

// Integers: only JSON integers within the type's range. A number written with a
// fraction or an exponent is of the wrong type even when whole (2.0, 2e0).
template <class I>
struct IntCodec {
  using type = I;
  static constexpr std::string_view name() {
    if constexpr (std::is_signed_v<I>) {
      switch (sizeof(I)) {
        case 1:
          return "i8";
        case 2:
          return "i16";
        case 4:
          return "i32";
        default:
          return "i64";
      }
    } else {
      switch (sizeof(I)) {
        case 1:
          return "u8";
        case 2:
          return "u16";
        case 4:
          return "u32";
        default:
          return "u64";
      }
    }
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
  static bool read(TextReader& r, I& out) {
    if (!starts_number(r.peek())) return r.fail_invalid_type(name());
    Number n;
    if (!r.read_number(n)) return false;
    switch (n.kind) {
      case Value::Kind::u64:
        return from_u64(n.u, out) || r.fail(too_big(describe_u64(n.u)));
      case Value::Kind::i64:
        return from_i64(n.i, out) || r.fail(too_big(describe_i64(n.i)));
      default:
        return r.fail(reason::invalid_type(describe_f64(n.f), name()));
    }
  }
  static bool read(ValueReader& r, const Value& v, I& out) {
    switch (v.kind()) {
      case Value::Kind::u64:
        return from_u64(v.as_u64(), out) || r.fail(too_big(describe_u64(v.as_u64())));
      case Value::Kind::i64:
        return from_i64(v.as_i64(), out) || r.fail(too_big(describe_i64(v.as_i64())));
      default:
        return r.fail_invalid_type(v, name());
    }
  }

 private:
  static std::string too_big(const std::string& found) {
    return reason::invalid_value(found, name());
  }
  static bool from_u64(std::uint64_t u, I& out) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return false;
    out = static_cast<I>(u);
    return true;
  }
  static bool from_i64(std::int64_t i, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      return false;
    } else {
      if (i < std::numeric_limits<I>::min()) return false;
      out = static_cast<I>(i);
      return true;
    }
  }
};

template <>
struct Codec<std::uint8_t> : IntCodec<std::uint8_t> {};
template <>
struct Codec<std::uint16_t> : IntCodec<std::uint16_t> {};
template <>
struct Codec<std::uint32_t> : IntCodec<std::uint32_t> {};
template <>
struct Codec<std::uint64_t> : IntCodec<std::uint64_t> {};
template <>
struct Codec<std::int32_t> : IntCodec<std::int32_t> {};
template <>
struct Codec<std::int64_t> : IntCodec<std::int64_t> {};

// A raw JSON value, kept as parsed.
template <>
struct Codec<Value> {
  using type = Value;
  static void write(Writer& w, const Value& v) { write_value(w, v); }
  static bool check(Checker& c, const Value& v) { return check_value(c, v); }
  static bool read(TextReader& r, Value& out) { return r.read_value(out); }
  static bool read(ValueReader&, const Value& v, Value& out) {
    out = v;
    return true;
  }
};

// ---- optional values -------------------------------------------------------------------

// `null` (or, in a record, an absent key) is absent; anything else is read by `Inner`.
// Written as `null` when absent, unless the record's field omits it.
template <class Inner>
struct OptionalCodec {
  using type = std::optional<typename Inner::type>;
  static bool absent(const type& v) { return !v.has_value(); }
  static void write(Writer& w, const type& v) {
    if (v) {
      Inner::write(w, *v);
    } else {
      w.null();
    }
  }
  // A present raw null would be written as null and read back as absent.
  static bool check(Checker& c, const type& v) {
    if (!v) return true;
    if constexpr (std::is_same_v<typename Inner::type, Value>) {
      if (v->is_null()) return c.fail("null held as a present value");
    }
    return check_with<Inner>(c, *v);
  }
  static bool read(TextReader& r, type& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_literal("null");
    }
    return Inner::read(r, out.emplace());
  }
  static bool read(ValueReader& r, const Value& v, type& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Inner::read(r, v, out.emplace());
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};

// A value in three states, std::optional<std::optional<T>>: not present (an absent key;
// left out where the record's field omits it), present without a value (null) and a
// value. Unlike an optional of an optional, null reads back as present.
template <class Inner>
struct ThreeStateCodec {
  using type = std::optional<std::optional<typename Inner::type>>;
  static bool absent(const type& v) { return !v.has_value(); }
  static void write(Writer& w, const type& v) {
    if (v && *v) {
      Inner::write(w, **v);
    } else {
      w.null();
    }
  }
  static bool check(Checker& c, const type& v) {
    return !v || !*v || check_with<Inner>(c, **v);
  }
  static bool read(TextReader& r, type& out) {
    if (r.peek() == 'n') {
      out.emplace();
      return r.read_literal("null");
    }
    return Inner::read(r, out.emplace().emplace());
  }
  static bool read(ValueReader& r, const Value& v, type& out) {
    if (v.is_null()) {
      out.emplace();
      return true;
    }
    return Inner::read(r, v, out.emplace().emplace());
  }
};

// ---- lists, fixed-length arrays and maps -----------------------------------------------

// An array of any length; anything else, null included, is refused.
template <class Item>
struct ListCodec {
  using type = std::vector<typename Item::type>;
  static_assert(!std::is_same_v<typename Item::type, bool>, "std::vector<bool> has no references");
  static void write(Writer& w, const type& v) {
    w.begin_array();
    for (const auto& item : v) Item::write(w, item);
    w.end_array();
  }
  static bool check(Checker& c, const type& v) { return check_items<Item>(c, v); }
  static bool read(TextReader& r, type& out) {
    if (r.peek() != '[') return r.fail_invalid_type("a sequence");
    r.advance();
    if (!r.enter()) return false;
    out.clear();
    bool first = true, more;
    for (;;) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      if (!Item::read(r, out.emplace_back())) return false;
    }
    if (!r.end_array()) return false;
    r.leave();
    return true;
  }
  static bool read(ValueReader& r, const Value& v, type& out) {
    if (v.kind() != Value::Kind::array) return r.fail_invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.as_array().size());
    for (const Value& item : v.as_array()) {
      if (!Item::read(r, item, out.emplace_back())) return false;
    }
    return true;
  }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<Codec<T>> {};

// An array of exactly N items: a point of N floats, the two view slots.
template <class Item, std::size_t N>
struct FixedArrayCodec {
  using type = std::array<typename Item::type, N>;
  static const std::string& expected() {
    static const std::string text = "an array of length " + std::to_string(N);
    return text;
  }
  static void write(Writer& w, const type& v) {
    w.begin_array();
    for (const auto& item : v) Item::write(w, item);
    w.end_array();
  }
  static bool check(Checker& c, const type& v) { return check_items<Item>(c, v); }
  static bool read(TextReader& r, type& out) {
    if (r.peek() != '[') return r.fail_invalid_type(expected());
    r.advance();
    if (!r.enter()) return false;
    bool first = true, more;
    for (std::size_t i = 0; i < N; ++i) {
      if (!r.next_element(first, more)) return false;
      if (!more) return r.fail(reason::invalid_length(i, expected()));
      if (!Item::read(r, out[i])) return false;
    }
    if (!r.end_array()) return false;
    r.leave();
    return true;
  }
  static bool read(ValueReader& r, const Value& v, type& out) {
    if (v.kind() != Value::Kind::array) return r.fail_invalid_type(v, expected());
    const Array& items = v.as_array();
    for (std::size_t i = 0; i < N && i < items.size(); ++i) {
      if (!Item::read(r, items[i], out[i])) return false;
    }
    if (items.size() < N) return r.fail(reason::invalid_length(items.size(), expected()));
    if (items.size() > N) {
      return r.fail(reason::invalid_length(items.size(), "fewer elements in array"));
    }
    return true;
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> : FixedArrayCodec<Codec<T>, N> {};

// A map from text: an object, one member per entry, written in key order (byte-wise).
// A key repeated in the text replaces the earlier entry.
template <class Item>
struct MapCodec {
  using type = std::map<std::string, typename Item::type>;
  static void write(Writer& w, const type& v) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key_escaped(key);
      Item::write(w, item);
    }
    w.end_object();
  }
  static bool check(Checker& c, const type& v) {
    if (!c.enter()) return false;
    for (const auto& [key, item] : v) {
      if (!text::is_valid_utf8(key)) return c.fail("a key that is not UTF-8");
      if (!check_with<Item>(c, item)) return c.in_entry(key);
    }
    c.leave();
    return true;
  }
  static bool read(TextReader& r, type& out) {
    if (r.peek() != '{') return r.fail_invalid_type("a map");
    r.advance();
    if (!r.enter()) return false;
    out.clear();
    bool first = true, more;
    for (;;) {
      std::string_view key;
      if (!r.next_key(first, key, more)) return false;
      if (!more) break;
      std::string owned(key);
      typename Item::type item{};
      if (!r.colon() || !Item::read(r, item)) return false;
      out.insert_or_assign(std::move(owned), std::move(item));
    }
    r.leave();
    return true;
  }
  static bool read(ValueReader& r, const Value& v, type& out) {
    if (v.kind() != Value::Kind::object) return r.fail_invalid_type(v, "a map");
    out.clear();
    for (const Member& m : v.as_object()) {
      typename Item::type item{};
      if (!Item::read(r, m.value, item)) return false;
      out.insert_or_assign(m.key, std::move(item));
    }
    return true;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<Codec<T>> {};

// ---- enumerations without payload ------------------------------------------------------

// Specialise for an enumeration whose enumerators are 0, 1, 2, ... in the order of
// `names`:  template <> struct json::EnumNames<Screen> {
//             static constexpr std::array<std::string_view, 2> names{"library", "viewer"}; };
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::names;
};

// The value's name as a string. Reading also takes an object with exactly one member
// whose key is a name and whose value is null. A parsed object of another size is the
// wrong value ("map with a single key"); in text the object must close right after its
// one member, so a missing member or a second one is a syntax fault ("expected value"),
// the same that any token out of place gives.
template <NamedEnum E>
struct Codec<E> {
  using type = E;
  static constexpr auto& names = EnumNames<E>::names;

  static std::string_view name(E e) { return names[static_cast<std::size_t>(e)]; }
  static void write(Writer& w, E v) { w.string(name(v)); }
  static bool check(Checker& c, E v) {
    return static_cast<std::size_t>(v) < names.size() || c.fail("unknown enumerator");
  }

  static bool read(TextReader& r, E& out) {
    const int c = r.peek();
    if (c == '"') {
      std::string text;
      if (!r.read_string(text)) return false;
      return match(text, out) || r.fail(reason::unknown_variant(text, names));
    }
    if (c != '{') return r.fail_invalid_type("string or map");
    r.advance();
    if (!r.enter()) return false;
    if (r.peek() == '}') return r.fail("expected value");
    bool first = true, more;
    std::string_view key;
    if (!r.next_key(first, key, more)) return false;
    if (!match(key, out)) return r.fail(reason::unknown_variant(key, names));
    if (!r.colon()) return false;
    if (r.peek() != 'n') return r.fail_invalid_type("unit");
    if (!r.read_literal("null")) return false;
    const int end = r.peek();
    if (end < 0) return r.fail("EOF while parsing an object");
    if (end != '}') return r.fail("expected value");
    r.advance();
    r.leave();
    return true;
  }

  static bool read(ValueReader& r, const Value& v, E& out) {
    if (v.kind() == Value::Kind::string) {
      return match(v.as_string(), out) || r.fail(reason::unknown_variant(v.as_string(), names));
    }
    if (v.kind() != Value::Kind::object) return r.fail_invalid_type(v, "string or map");
    const Object& object = v.as_object();
    if (object.size() != 1) return r.fail(single_key());
    const Member& member = *object.begin();
    if (!match(member.key, out)) return r.fail(reason::unknown_variant(member.key, names));
    if (!member.value.is_null()) return r.fail_invalid_type(member.value, "unit");
    return true;
  }

 private:
  static std::string single_key() { return reason::invalid_value("map", "map with a single key"); }
  static bool match(std::string_view text, E& out) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return false;
  }
};

}  // namespace lumivane::json
