#pragma once

// How a command's result becomes its reply: a failure (the one-line text of a
// `std::expected` error) rejects the call with that text as a JSON string; anything else
// resolves it with the compact JSON form of the value (null for nothing, a string, a
// flag, a record's object, an array of records in their order, null for an absent
// optional record). Writing cannot fail: a number that is not finite is written as null.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "app/base/command_call.h"
#include "protocol/json/json.h"

namespace lumivane::app {

// Rejects with `text` as a JSON string.
inline void reject_with_text(ReplyHandle& reply, std::string_view text) {
  reply(CommandReply{false, json::to_json(std::string(text))});
}

// The reply of a body that answers nothing.
inline void reply_with_nothing(ReplyHandle& reply) {
  reply(CommandReply{true, "null"});
}

template <class T>
struct IsExpected : std::false_type {};
template <class V>
struct IsExpected<std::expected<V, std::string>> : std::true_type {};

template <class T>
void reply_with_result(ReplyHandle& reply, T&& result) {
  using R = std::remove_cvref_t<T>;
  if constexpr (IsExpected<R>::value) {
    if (!result) return reject_with_text(reply, result.error());
    if constexpr (std::is_void_v<typename R::value_type>) {
      reply_with_nothing(reply);
    } else {
      reply_with_result(reply, std::move(*result));
    }
  } else {
    std::string buffer;
    buffer.reserve(128);
    json::Writer w(std::move(buffer));
    json::write(w, result);
    reply(CommandReply{true, w.take()});
  }
}

}  // namespace lumivane::app
