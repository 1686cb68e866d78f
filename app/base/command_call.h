#pragma once

// One call of a command by the page, as the window shell hands it over.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/base/admission.h"
#include "protocol/json/value.h"

namespace lumivane::app {

// How a call ends: resolved with the JSON text of the answer, or rejected with a JSON
// value (always a JSON string holding the one-line failure text).
struct CommandReply {
  bool ok = false;
  std::string json;
  friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

// Answers the call exactly once, from any thread.
using ReplyHandle = std::move_only_function<void(CommandReply)>;

// A call whose arguments came as raw bytes: it carries no keys.
struct RawBody {
  std::vector<std::uint8_t> bytes;
};

struct CommandCall {
  std::string name;  // compared byte for byte
  // Normally an object whose keys are the argument keys.
  std::variant<json::Value, RawBody> arguments;
  ReplyHandle reply;
  // Its count in the state's command tasks from the moment it was taken until it has
  // answered (app_handle.h, `admit`); the dispatcher takes it when the shell has not.
  std::optional<Admitted> admitted = std::nullopt;
};

}  // namespace lumivane::app
