#pragma once

// An event for the page: its name and its payload as compact JSON text, written once
// when the event is emitted and handed to the window shell as it stands. Events are made
// only from the handles of the event table (protocol/events/table.h), so that each name
// is spelled once and always carries the payload type the page expects with it.

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/json/json.h"

namespace lumivane::events {

// The handle of one event of the table: its name, and as `Payload` the type whose JSON
// form the event carries; `void` for an event that carries nothing (its payload is null).
template <class Payload>
struct EventName {
  std::string_view name;
};

class Event;

// The event with the JSON form of `payload`. Writing cannot fail: a number that is not
// finite is written as null, which is what every payload wants for it.
template <class T, class C = json::Codec<T>>
Event make_event(EventName<T> event, const std::type_identity_t<T>& payload);
Event make_event(EventName<void> event);

// Made only by make_event, so that no event leaves under a name outside the table.
class Event {
 public:
  std::string name;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;

 private:
  Event(std::string_view name_in, std::string payload_in)
      : name(name_in), payload(std::move(payload_in)) {}

  template <class T, class C>
  friend Event make_event(EventName<T> event, const std::type_identity_t<T>& payload);
  friend Event make_event(EventName<void> event);
};

template <class T, class C>
Event make_event(EventName<T> event, const std::type_identity_t<T>& payload) {
  return Event(event.name, json::to_json<T, C>(payload));
}

inline Event make_event(EventName<void> event) {
  return Event(event.name, "null");
}

// A union written as one object: the key "type" with the alternative's tag (the
// `tag` of its record table), then the alternative's own fields. Written only.
template <class... Ts>
struct TaggedUnionCodec {
  using type = std::variant<Ts...>;
  using alternatives = std::tuple<Ts...>;  // for the union's shape (json/shape.h)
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
