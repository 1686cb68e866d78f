#pragma once

// The descriptor of one command, made from its body's signature: the name, whether it
// answers at once or runs as a task, the values the back end injects (the application
// handle, the state), each argument's key and kind, and the function that decodes the
// parameters and runs the body.
//
// A body takes, in this order, `AppHandle&` if it needs the window's services,
// `AppState&` if it needs the state, then its arguments by value, each of one of these
// types (its argument kind):
//   std::string                               text
//   std::optional<std::string>                optional text
//   bool                                      flag
//   std::uint32_t                             number (0 to 4294967295)
//   std::vector<std::string>                  text list
//   std::optional<std::vector<std::string>>   optional text list
//   json::Value                               JSON value (null included)
//   std::optional<json::Value>                optional JSON value (null is absent)
//   a record of the JSON layer                record, read by its own reader
// A body answered at once returns nothing, a value, or std::expected<value or void,
// std::string>, whose error is the one-line failure text; the value's JSON form is the
// command's answer, and its type gives the answer's shape in the page's contract. A
// task's body is a coroutine returning core::runtime::Task of one of those. The table
// (command_table.cpp) lists them; a task's row says whom its answer waits on:
//   now_command<&instance_tags>("instance_tags", {"sopUid"})
//   task_command<&import_paths>("import_paths", {"paths"}, Waits::on_program)

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "app/base/command_call.h"
#include "app/base/replies.h"
#include "core/runtime/job_group.h"
#include "core/runtime/task.h"
#include "protocol/json/json.h"
#include "protocol/json/shape.h"

namespace lumivane::app {

enum class CommandKind : std::uint8_t { now, task };

// Whom a command's answer waits on: the program alone, or also a party outside it (a
// service on the network, the user in a browser), which the end of the headless
// program's input stops rather than waits for. A task's row says it; a command answered
// at once waits on no one.
enum class Waits : std::uint8_t { on_program, on_others };

enum class ArgKind : std::uint8_t {
  text,
  optional_text,
  flag,
  number,
  text_list,
  optional_text_list,
  json_value,
  optional_json_value,
  record,
};

struct ArgumentSpec {
  std::string_view key;
  ArgKind kind = ArgKind::text;
  std::string_view record;         // the record's name, for the record kind
  json::ShapeRef shape = nullptr;  // the JSON form read (for an optional kind, the inner one)
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind = CommandKind::now;
  bool injects_app = false;
  bool injects_state = false;
  std::vector<ArgumentSpec> arguments;  // in decoding order
  // The JSON form of a successful answer (null for a body that answers nothing).
  json::ShapeRef answer = nullptr;
  // Decodes the parameters and runs the body, which answers the call; the first
  // failure answers the call and the body does not run. For a task it is called on a
  // worker and returns when the body first waits.
  void (*run)(const CommandSpec&, AppHandle&, CommandCall&) = nullptr;
  // Whom its answer waits on, as its row says.
  Waits waits;
};

// ---- argument decoding -----------------------------------------------------------------

// "invalid args `K` for command `C`: " and the cause.
std::string argument_failure(std::string_view command, std::string_view key,
                             std::string_view cause);
// "command C missing required key K"
std::string missing_key_cause(std::string_view command, std::string_view key);
// "command C expected a value for key K but the IPC call used a bytes payload"
std::string bytes_payload_cause(std::string_view command, std::string_view key);

// The registered state (never null), or the rejection of a call of `command` made before
// setup registered it: "invalid args `state` for command `C`: the application state is
// not ready yet". A body that reaches the state through the handle instead of taking
// `AppState&` calls it first, so that it is rejected as such a body would be.
std::expected<AppState*, std::string> ready_state(AppHandle& app, std::string_view command);
// That rejection's text.
std::string state_not_ready(std::string_view command);

struct DecodeContext {
  std::string_view command;
  const std::variant<json::Value, RawBody>& arguments;
  AppHandle& app;
  std::string failure;  // the whole failure text, once one happened
  // The state the call's admission handed it: none for a call taken before setup, which
  // runs uncounted and so never reaches the state, even once setup has registered it.
  AppState* state = nullptr;

  bool fail(std::string_view key, std::string_view cause) {
    failure = argument_failure(command, key, cause);
    return false;
  }
  // The value under `key`, or null when the key is absent or the arguments are not an
  // object. Fails (answering false) for a raw byte body.
  bool find(std::string_view key, const json::Value*& out);
};

template <class T>
struct ArgTraits;

template <class T, ArgKind K>
struct RequiredArg {
  static constexpr ArgKind kind = K;
  static constexpr bool optional = false;
  using Codec = json::Codec<T>;
};

template <class T, ArgKind K>
struct OptionalArg {
  static constexpr ArgKind kind = K;
  static constexpr bool optional = true;
  using Inner = T;
  using Codec = json::Codec<T>;
};

template <>
struct ArgTraits<std::string> : RequiredArg<std::string, ArgKind::text> {};
template <>
struct ArgTraits<std::optional<std::string>> : OptionalArg<std::string, ArgKind::optional_text> {};
template <>
struct ArgTraits<bool> : RequiredArg<bool, ArgKind::flag> {};
template <>
struct ArgTraits<std::uint32_t> : RequiredArg<std::uint32_t, ArgKind::number> {};
template <>
struct ArgTraits<std::vector<std::string>>
    : RequiredArg<std::vector<std::string>, ArgKind::text_list> {};
template <>
struct ArgTraits<std::optional<std::vector<std::string>>>
    : OptionalArg<std::vector<std::string>, ArgKind::optional_text_list> {};
template <>
struct ArgTraits<json::Value> : RequiredArg<json::Value, ArgKind::json_value> {};
template <>
struct ArgTraits<std::optional<json::Value>>
    : OptionalArg<json::Value, ArgKind::optional_json_value> {};
template <json::IsRecord T>
struct ArgTraits<T> : RequiredArg<T, ArgKind::record> {
  static constexpr std::string_view record = json::Record<T>::name;
};

// Decodes the argument under `key` into `out`, or records the failure in `c`.
template <class T>
bool decode_argument(DecodeContext& c, std::string_view key, T& out) {
  using Traits = ArgTraits<T>;
  const json::Value* value = nullptr;
  if (!c.find(key, value)) return false;
  json::ValueReader reader;
  if constexpr (Traits::optional) {
    if (value == nullptr || value->is_null()) {
      out.reset();
      return true;
    }
    typename Traits::Inner inner{};
    if (!Traits::Codec::read(reader, *value, inner)) return c.fail(key, reader.error().message());
    out = std::move(inner);
    return true;
  } else {
    if (value == nullptr) return c.fail(key, missing_key_cause(c.command, key));
    if (!Traits::Codec::read(reader, *value, out)) return c.fail(key, reader.error().message());
    return true;
  }
}

// ---- parameters and bodies -------------------------------------------------------------

template <class P>
struct ParamSlot {
  using Stored = std::decay_t<P>;
  static constexpr bool injected = false;
  static bool load(DecodeContext& c, const CommandSpec& spec, std::size_t& next, Stored& out) {
    return decode_argument(c, spec.arguments[next++].key, out);
  }
  static Stored&& get(Stored& s) { return std::move(s); }
};

template <>
struct ParamSlot<AppHandle&> {
  using Stored = AppHandle*;
  static constexpr bool injected = true;
  static bool load(DecodeContext& c, const CommandSpec&, std::size_t&, Stored& out) {
    out = &c.app;
    return true;
  }
  static AppHandle& get(Stored s) { return *s; }
};

template <>
struct ParamSlot<AppState&> {
  using Stored = AppState*;
  static constexpr bool injected = true;
  static bool load(DecodeContext& c, const CommandSpec&, std::size_t&, Stored& out) {
    if (c.state == nullptr) {
      c.failure = state_not_ready(c.command);
      return false;
    }
    out = c.state;
    return true;
  }
  static AppState& get(Stored s) { return *s; }
};

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<core::runtime::Task<T>> : std::true_type {
  using Inner = T;
};

// The shape of what a body's result answers on success.
template <class R>
constexpr json::ShapeRef answer_shape() {
  if constexpr (IsTask<R>::value) {
    return answer_shape<typename IsTask<R>::Inner>();
  } else if constexpr (IsExpected<R>::value) {
    return answer_shape<typename R::value_type>();
  } else if constexpr (std::is_void_v<R>) {
    return &json::null_shape;
  } else {
    return &json::shape_of<json::Codec<R>>;
  }
}

template <class F>
struct BodySignature;

template <class R, class... P>
struct BodySignature<R (*)(P...)> {
  using Result = R;
  static constexpr bool is_task = IsTask<R>::value;
  static constexpr bool injects_app = (std::is_same_v<P, AppHandle&> || ...);
  static constexpr bool injects_state = (std::is_same_v<P, AppState&> || ...);
  static constexpr std::size_t argument_count = ((ParamSlot<P>::injected ? 0 : 1) + ... + 0);

  static std::vector<ArgumentSpec> arguments(std::span<const std::string_view> keys) {
    std::vector<ArgumentSpec> out;
    std::size_t next = 0;
    auto add = [&]<class Q>() {
      if constexpr (!ParamSlot<Q>::injected) {
        using Traits = ArgTraits<std::decay_t<Q>>;
        ArgumentSpec spec{keys[next++], Traits::kind, {}, &json::shape_of<typename Traits::Codec>};
        if constexpr (Traits::kind == ArgKind::record) spec.record = Traits::record;
        out.push_back(spec);
      }
    };
    (add.template operator()<P>(), ...);
    (void)add;  // unused when the body has no parameters
    return out;
  }

  template <auto Body>
  static void run(const CommandSpec& spec, AppHandle& app, CommandCall& call) {
    DecodeContext c{spec.name, call.arguments, app, {},
                    call.admitted ? call.admitted->state : nullptr};
    std::tuple<typename ParamSlot<P>::Stored...> stored;
    std::size_t next = 0;
    const bool decoded = std::apply(
        [&](auto&... s) { return (ParamSlot<P>::load(c, spec, next, s) && ...); }, stored);
    if (!decoded) return reject_with_text(call.reply, c.failure);
    auto invoke = [&] {
      return std::apply([&](auto&... s) { return Body(ParamSlot<P>::get(s)...); }, stored);
    };
    if constexpr (is_task) {
      using Inner = typename IsTask<R>::Inner;
      // Counted in the state's command tasks since it was taken (the dispatcher's
      // admission), so that the state's end waits for it.
      core::runtime::start_counted(
          spec.name, std::move(call.admitted), invoke(),
          [reply = std::move(call.reply)](std::expected<Inner, std::string> outcome) mutable {
            // A reply that throws while it is written still answers (the reply handle
            // answers once, so a later answer is dropped).
            try {
              reply_with_result(reply, std::move(outcome));
            } catch (...) {
              reject_with_text(reply, core::runtime::abnormal_end_text(std::current_exception()));
            }
          });
    } else if constexpr (std::is_void_v<R>) {
      invoke();
      reply_with_nothing(call.reply);
    } else {
      reply_with_result(call.reply, invoke());
    }
  }
};

template <auto Body, CommandKind Kind>
CommandSpec make_command(std::string_view name, std::span<const std::string_view> keys,
                         Waits waits) {
  using Sig = BodySignature<decltype(Body)>;
  static_assert(Sig::is_task == (Kind == CommandKind::task),
                "a task's body returns core::runtime::Task; a body answered at once does not");
  return CommandSpec{name,
                     Kind,
                     Sig::injects_app,
                     Sig::injects_state,
                     Sig::arguments(keys),
                     answer_shape<typename Sig::Result>(),
                     &Sig::template run<Body>,
                     waits};
}

template <auto Body>
CommandSpec now_command(std::string_view name) {
  static_assert(BodySignature<decltype(Body)>::argument_count == 0, "one key per argument");
  return make_command<Body, CommandKind::now>(name, {}, Waits::on_program);
}
template <auto Body, std::size_t N>
CommandSpec now_command(std::string_view name, const std::string_view (&keys)[N]) {
  static_assert(BodySignature<decltype(Body)>::argument_count == N, "one key per argument");
  return make_command<Body, CommandKind::now>(name, keys, Waits::on_program);
}
template <auto Body>
CommandSpec task_command(std::string_view name, Waits waits) {
  static_assert(BodySignature<decltype(Body)>::argument_count == 0, "one key per argument");
  return make_command<Body, CommandKind::task>(name, {}, waits);
}
template <auto Body, std::size_t N>
CommandSpec task_command(std::string_view name, const std::string_view (&keys)[N], Waits waits) {
  static_assert(BodySignature<decltype(Body)>::argument_count == N, "one key per argument");
  return make_command<Body, CommandKind::task>(name, keys, waits);
}

}  // namespace lumivane::app
