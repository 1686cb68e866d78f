/*
 * Writes the failure texts for calls whose parameters cannot be decoded, and does the two lookups
 * that can fail this way: the state and a key's value. A cause is written first, then
 * `argument_failure` puts the key and command before it.
 */
#include "app/base/command_spec.h"

namespace lumivane::app {

std::string argument_failure(std::string_view command, std::string_view key,
                             std::string_view cause) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += cause;
  return text;
}

std::string missing_key_cause(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " missing required key ";
  text += key;
  return text;
}

std::string bytes_payload_cause(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " expected a value for key ";
  text += key;
  text += " but the IPC call used a bytes payload";
  return text;
}

std::string state_not_ready(std::string_view command) {
  return argument_failure(command, "state", "the application state is not ready yet");
}

std::expected<AppState*, std::string> ready_state(AppHandle& app, std::string_view command) {
  AppState* state = app.state();
  if (state == nullptr) return std::unexpected(state_not_ready(command));
  return state;
}

bool DecodeContext::find(std::string_view key, const json::Value*& out) {
  out = nullptr;
  // Fails before the caller can tell optional from required, so even an optional argument rejects
  // a raw byte body.
  if (std::holds_alternative<RawBody>(arguments))
    return fail(key, bytes_payload_cause(command, key));
  const json::Value& body = std::get<json::Value>(arguments);
  // Arguments that are not an object leave `out` null: an optional argument then reads as absent,
  // a required one as missing.
  if (body.kind() == json::Value::Kind::object) out = body.as_object().find(key);
  return true;
}

}  // namespace lumivane::app
