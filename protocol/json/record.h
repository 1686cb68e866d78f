#pragma once

// Records declared once, as a table of fields; their writer and both readers (JSON
// text and parsed value, object form and array form) come from the table.
//
//   template <> struct json::Record<SavedView> {
//     static constexpr std::string_view name = "SavedView";
//     static constexpr auto fields = std::tuple{
//         json::field("target", &SavedView::target),
//         json::optional("display", &SavedView::display, json::omit_when_absent,
//                        json::may_end)};
//   };
//
// Field kinds:
//   field      required: the key must occur; the value is read by the member's codec
//              (so an optional member makes it required but nullable).
//   optional   a std::optional member: an absent key or null is absent. Written as null
//              when absent, or left out with `omit_when_absent`.
//   three_state  a std::optional<std::optional> member: an absent key is not present,
//              null is present without a value.
//   defaulted  an absent key leaves the member's initial value; null is refused
//              unless the member's own codec takes it.
// `may_end` lets the array form end before the field; it then keeps its initial value.
// A record refuses keys it does not know when its traits say
//   static constexpr json::UnknownKeys unknown_keys = json::UnknownKeys::refuse;
// and skips them (with full syntax checks) otherwise.
//
// A field may name its own codec: json::field<json::CompactNumber>("value", &X::value).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "protocol/json/codec.h"

namespace lumivane::json {

enum class UnknownKeys : unsigned char { skip, refuse };

struct OmitWhenAbsent {};
struct MayEnd {};
inline constexpr OmitWhenAbsent omit_when_absent{};
inline constexpr MayEnd may_end{};

template <class Owner, class Member, class C>
struct Field {
  using codec = C;
  std::string_view key;
  Member Owner::*member;
  bool required;
  bool omit_when_absent;
  bool may_end;
};

namespace detail {
template <class C, class M>
using CodecOr = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
template <class Tag, class... Tags>
inline constexpr bool has_tag = (std::is_same_v<Tag, Tags> || ...);
}  // namespace detail

template <class C = void, class O, class M>
constexpr auto field(std::string_view key, M O::*member) {
  return Field<O, M, detail::CodecOr<C, M>>{key, member, true, false, false};
}

// `C`, when given, is the codec of the value inside the optional.
template <class C = void, class O, class M, class... Tags>
constexpr auto optional(std::string_view key, std::optional<M> O::*member, Tags...) {
  using Inner = detail::CodecOr<C, M>;
  return Field<O, std::optional<M>, OptionalCodec<Inner>>{key, member, false,
                                                          detail::has_tag<OmitWhenAbsent, Tags...>,
                                                          detail::has_tag<MayEnd, Tags...>};
}

// A std::optional<std::optional<M>> member whose null stays apart from an absent key
// (ThreeStateCodec); `omit_when_absent` leaves out the key when not present.
template <class C = void, class O, class M, class... Tags>
constexpr auto three_state(std::string_view key, std::optional<std::optional<M>> O::*member,
                           Tags...) {
  using Inner = detail::CodecOr<C, M>;
  return Field<O, std::optional<std::optional<M>>, ThreeStateCodec<Inner>>{
      key, member, false, detail::has_tag<OmitWhenAbsent, Tags...>,
      detail::has_tag<MayEnd, Tags...>};
}

template <class C = void, class O, class M, class... Tags>
constexpr auto defaulted(std::string_view key, M O::*member, Tags...) {
  return Field<O, M, detail::CodecOr<C, M>>{key, member, false, false,
                                            detail::has_tag<MayEnd, Tags...>};
}

template <class T>
struct Record;

template <class T>
concept IsRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};

template <class T>
struct RecordCodec {
  using type = T;
  using Traits = Record<T>;
  static constexpr auto& fields = Traits::fields;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

  static constexpr bool refuse_unknown = [] {
    if constexpr (requires { Traits::unknown_keys; }) {
      return Traits::unknown_keys == UnknownKeys::refuse;
    } else {
      return false;
    }
  }();

  static constexpr std::array<std::string_view, N> keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, fields);
  static constexpr std::array<bool, N> required =
      std::apply([](const auto&... f) { return std::array<bool, N>{f.required...}; }, fields);
  static constexpr std::array<bool, N> may_end =
      std::apply([](const auto&... f) { return std::array<bool, N>{f.may_end...}; }, fields);

  // "struct Display" and "struct Display with 8 elements".
  static const std::string& expected() {
    static const std::string text = "struct " + std::string(Traits::name);
    return text;
  }
  static const std::string& expected_length() {
    static const std::string text = expected() + " with " + std::to_string(N) + " elements";
    return text;
  }

  // The record's codec. These are defined below the class, out of line, so that a
  // header can declare them compiled once (LUMIVANE_JSON_EXTERN_RECORD) and spare every
  // file that reads or writes the record from compiling them again.
  static void write(Writer& w, const T& v);
  // The members alone, into an object the caller has opened (for forms that put members
  // of their own before the record's, such as a union's tag).
  static void write_members(Writer& w, const T& v);
  static bool check(Checker& c, const T& v);
  static bool read(TextReader& r, T& out);
  static bool read(ValueReader& r, const Value& v, T& out);

 private:
  template <class F>
  static void write_field(Writer& w, const T& v, const F& f) {
    if constexpr (HasAbsent<typename F::codec>) {
      if (f.omit_when_absent && F::codec::absent(v.*f.member)) return;
    }
    w.key(f.key);
    F::codec::write(w, v.*f.member);
  }

  template <class F>
  static bool check_field(Checker& c, const T& v, const F& f) {
    return check_with<typename F::codec>(c, v.*f.member) || c.in_field(f.key);
  }

  static std::size_t find(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] == key) return i;
    }
    return N;
  }

  template <std::size_t I>
  static bool read_field_text(TextReader& r, T& out) {
    constexpr auto& f = std::get<I>(fields);
    using F = std::remove_cvref_t<decltype(f)>;
    return F::codec::read(r, out.*(f.member));
  }
  template <std::size_t I>
  static bool read_field_value(ValueReader& r, const Value& v, T& out) {
    constexpr auto& f = std::get<I>(fields);
    using F = std::remove_cvref_t<decltype(f)>;
    return F::codec::read(r, v, out.*(f.member));
  }

  using TextFn = bool (*)(TextReader&, T&);
  using ValueFn = bool (*)(ValueReader&, const Value&, T&);
  static constexpr std::array<TextFn, N> text_fns =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<TextFn, N>{&read_field_text<I>...};
  }
  (std::make_index_sequence<N>{});
  static constexpr std::array<ValueFn, N> value_fns =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ValueFn, N>{&read_field_value<I>...};
  }
  (std::make_index_sequence<N>{});

  template <class Reader>
  static bool check_missing(Reader& r, const std::array<bool, N>& seen) {
    for (std::size_t i = 0; i < N; ++i) {
      if (required[i] && !seen[i]) return r.fail(reason::missing_field(keys[i]));
    }
    return true;
  }

  // The first field at or after `from` that the array form cannot leave off.
  static std::size_t first_needed(std::size_t from) {
    while (from < N && may_end[from]) ++from;
    return from;
  }

  static bool read_object(TextReader& r, T& out) {
    std::array<bool, N> seen{};
    bool first = true, more;
    for (;;) {
      std::string_view key;
      if (!r.next_key(first, key, more)) return false;
      if (!more) break;
      const std::size_t i = find(key);
      if (i == N) {
        if constexpr (refuse_unknown) return r.fail(reason::unknown_field(key, keys));
        if (!r.colon() || !r.skip_value()) return false;
        continue;
      }
      if (seen[i]) return r.fail(reason::duplicate_field(keys[i]));
      seen[i] = true;
      if (!r.colon() || !text_fns[i](r, out)) return false;
    }
    return check_missing(r, seen);
  }

  static bool read_array(TextReader& r, T& out) {
    bool first = true, more;
    for (std::size_t i = 0; i < N; ++i) {
      if (!r.next_element(first, more)) return false;
      if (!more) {
        const std::size_t needed = first_needed(i);
        if (needed < N) return r.fail(reason::invalid_length(needed, expected_length()));
        break;
      }
      if (!text_fns[i](r, out)) return false;
    }
    return r.end_array();
  }

  static bool read_object(ValueReader& r, const Object& object, T& out) {
    std::array<bool, N> seen{};
    for (const Member& m : object) {
      const std::size_t i = find(m.key);
      if (i == N) {
        if constexpr (refuse_unknown) return r.fail(reason::unknown_field(m.key, keys));
        continue;
      }
      seen[i] = true;  // a parsed object holds each key once
      if (!value_fns[i](r, m.value, out)) return false;
    }
    return check_missing(r, seen);
  }

  static bool read_array(ValueReader& r, const Array& items, T& out) {
    const std::size_t n = items.size() < N ? items.size() : N;
    for (std::size_t i = 0; i < n; ++i) {
      if (!value_fns[i](r, items[i], out)) return false;
    }
    if (items.size() > N) {
      return r.fail(reason::invalid_length(items.size(), "fewer elements in array"));
    }
    const std::size_t needed = first_needed(n);
    if (needed < N) return r.fail(reason::invalid_length(needed, expected_length()));
    return true;
  }
};

template <class T>
void RecordCodec<T>::write(Writer& w, const T& v) {
  w.begin_object();
  write_members(w, v);
  w.end_object();
}

template <class T>
void RecordCodec<T>::write_members(Writer& w, const T& v) {
  std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, fields);
}

template <class T>
bool RecordCodec<T>::check(Checker& c, const T& v) {
  if (!c.enter()) return false;
  const bool ok =
      std::apply([&](const auto&... f) { return (check_field(c, v, f) && ...); }, fields);
  if (ok) c.leave();
  return ok;
}

template <class T>
bool RecordCodec<T>::read(TextReader& r, T& out) {
  const int c = r.peek();
  if (c != '{' && c != '[') return r.fail_invalid_type(expected());
  r.advance();
  if (!r.enter()) return false;
  if (!(c == '{' ? read_object(r, out) : read_array(r, out))) return false;
  r.leave();
  return true;
}

template <class T>
bool RecordCodec<T>::read(ValueReader& r, const Value& v, T& out) {
  if (v.kind() == Value::Kind::object) return read_object(r, v.as_object(), out);
  if (v.kind() == Value::Kind::array) return read_array(r, v.as_array(), out);
  return r.fail_invalid_type(v, expected());
}

template <IsRecord T>
struct Codec<T> : RecordCodec<T> {};

}  // namespace lumivane::json

// In a record's header, after its `Record` traits: its codec is compiled in one source
// file only, the one that says LUMIVANE_JSON_RECORD_INSTANCE for it.
#define LUMIVANE_JSON_EXTERN_RECORD(T) extern template struct ::lumivane::json::RecordCodec<T>
#define LUMIVANE_JSON_RECORD_INSTANCE(T) template struct ::lumivane::json::RecordCodec<T>
