#pragma once

// The JSON form a codec writes, as data: what kind of value, and for a record its name and
// fields in order, for a list or map its items, for an enumeration its names. Made from
// the codecs themselves, so that what is described is what is written; the page's typed
// contract is generated from it.
//
//   const json::Shape& s = json::shape_of<json::Codec<workspace::SavedView>>();
//
// A codec of its own kind describes itself with a static `shape()` returning a Shape; a
// union written as one tagged object lists its alternatives as `using alternatives =
// std::tuple<...>` beside its `name`. Shapes are made on first use and live to the end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/json/codec.h"
#include "protocol/json/record.h"

namespace lumivane::json {

enum class ShapeKind : std::uint8_t {
  null,  // nothing: an event without a payload, a command that answers nothing
  text,
  flag,
  number,
  any,       // a raw JSON value
  optional,  // the item, or null
  list,      // items of any count
  tuple,     // exactly `length` items
  map,       // an object from text keys to items
  enumeration,
  record,
  tagged_union,  // one of the records of `alternatives`, with its `tag` under "type"
};

struct Shape;
// Shapes refer to each other through functions, so that a record may hold itself.
using ShapeRef = const Shape& (*)();

struct ShapeField {
  std::string_view key;
  ShapeRef shape;
  bool required;          // the key must occur when read
  bool omit_when_absent;  // an absent optional is left out rather than written as null
};

struct Shape {
  ShapeKind kind = ShapeKind::any;
  std::string_view name = {};  // a record's or a union's
  std::string_view tag = {};   // a record's tag within a union; empty otherwise
  ShapeRef item = nullptr;
  std::size_t length = 0;
  std::span<const std::string_view> names = {};  // an enumeration's, in order
  std::vector<ShapeField> fields = {};
  std::vector<ShapeRef> alternatives = {};
};

template <class C>
const Shape& shape_of();

// The shape of nothing.
inline const Shape& null_shape() {
  static const Shape shape{.kind = ShapeKind::null};
  return shape;
}

namespace shape_detail {

template <class T>
constexpr std::string_view tag_of() {
  if constexpr (requires { Record<T>::tag; }) {
    return Record<T>::tag;
  } else {
    return {};
  }
}

template <class T>
const Shape& record_shape() {
  static const Shape shape = [] {
    Shape s{.kind = ShapeKind::record, .name = Record<T>::name, .tag = tag_of<T>()};
    std::apply(
        [&](const auto&... f) {
          (s.fields.push_back(
               ShapeField{f.key, &shape_of<typename std::remove_cvref_t<decltype(f)>::codec>,
                          f.required, f.omit_when_absent}),
           ...);
        },
        Record<T>::fields);
    return s;
  }();
  return shape;
}

template <class E>
const Shape& enum_shape() {
  static const Shape shape{.kind = ShapeKind::enumeration, .names = EnumNames<E>::names};
  return shape;
}

inline Shape of_kind(ShapeKind kind, ShapeRef item = nullptr, std::size_t length = 0) {
  return Shape{.kind = kind, .item = item, .length = length};
}

// Chosen by the codec's most derived base that names a kind; a codec that derives from
// another (a text written another way) has its base's shape.
inline Shape describe(const Codec<std::string>*) {
  return of_kind(ShapeKind::text);
}
inline Shape describe(const Codec<bool>*) {
  return of_kind(ShapeKind::flag);
}
inline Shape describe(const Codec<double>*) {
  return of_kind(ShapeKind::number);
}
inline Shape describe(const Codec<float>*) {
  return of_kind(ShapeKind::number);
}
template <class I>
Shape describe(const IntCodec<I>*) {
  return of_kind(ShapeKind::number);
}
inline Shape describe(const Codec<Value>*) {
  return of_kind(ShapeKind::any);
}
template <class Inner>
Shape describe(const OptionalCodec<Inner>*) {
  return of_kind(ShapeKind::optional, &shape_of<Inner>);
}
// The same shape as an optional of an optional: only the reading of null differs.
template <class Inner>
Shape describe(const ThreeStateCodec<Inner>*) {
  return of_kind(ShapeKind::optional, &shape_of<OptionalCodec<Inner>>);
}
template <class Item>
Shape describe(const ListCodec<Item>*) {
  return of_kind(ShapeKind::list, &shape_of<Item>);
}
template <class Item, std::size_t N>
Shape describe(const FixedArrayCodec<Item, N>*) {
  return of_kind(ShapeKind::tuple, &shape_of<Item>, N);
}
template <class Item>
Shape describe(const MapCodec<Item>*) {
  return of_kind(ShapeKind::map, &shape_of<Item>);
}
template <class T>
Shape describe(const RecordCodec<T>*) {
  return record_shape<T>();
}
template <NamedEnum E>
Shape describe(const Codec<E>*) {
  return enum_shape<E>();
}

template <class... Ts>
Shape union_shape(std::string_view name, const std::tuple<Ts...>*) {
  return Shape{
      .kind = ShapeKind::tagged_union, .name = name, .alternatives = {&record_shape<Ts>...}};
}

}  // namespace shape_detail

template <class C>
const Shape& shape_of() {
  if constexpr (requires { typename C::type; } && IsRecord<typename C::type> &&
                std::is_base_of_v<RecordCodec<typename C::type>, C>) {
    // One shape a record, whichever codec reaches it.
    return shape_detail::record_shape<typename C::type>();
  } else {
    static const Shape shape = [] {
      if constexpr (requires { C::shape(); }) {
        return C::shape();
      } else if constexpr (requires { typename C::alternatives; }) {
        return shape_detail::union_shape(C::name,
                                         static_cast<const typename C::alternatives*>(nullptr));
      } else {
        return shape_detail::describe(static_cast<const C*>(nullptr));
      }
    }();
    return shape;
  }
}

}  // namespace lumivane::json
