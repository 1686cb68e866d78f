#pragma once

// An event for the page: its name and its payload as compact JSON text, written once
// when the event is emitted and handed to the window shell as it stands.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/json/json.h"

namespace lumivane::events {

struct Event {
  std::string name;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
};

// The event `name` with the JSON form of `payload`. Writing cannot fail: a number that
// is not finite is written as null, which is what every payload wants for it.
template <class T, class C = json::Codec<T>>
Event make_event(std::string_view name, const T& payload) {
  return {std::string(name), json::to_json<T, C>(payload)};
}

// A union written as one object: the key "type" with the alternative's tag (the
// `tag` of its record table), then the alternative's own fields. Written only.
template <class... Ts>
struct TaggedUnionCodec {
  using type = std::variant<Ts...>;
  static void write(json::Writer& w, const type& v) {
    std::visit(
        [&](const auto& alternative) {
          using T = std::remove_cvref_t<decltype(alternative)>;
          w.begin_object();
          w.key("type");
          w.string(json::Record<T>::tag);
          json::RecordCodec<T>::write_members(w, alternative);
          w.end_object();
        },
        v);
  }
  static bool check(json::Checker& c, const type& v) {
    return std::visit(
        [&](const auto& alternative) {
          using T = std::remove_cvref_t<decltype(alternative)>;
          return json::RecordCodec<T>::check(c, alternative);
        },
        v);
  }
};

}  // namespace lumivane::events
