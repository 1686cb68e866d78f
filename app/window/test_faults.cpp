/*
 * Keeps at most one fault per command name in a map. `take` fills the map from script messages and
 * `apply` only reads it, so a fault holds for each later call of that command until another
 * message replaces or erases it.
 */
#include "app/window/test_faults.h"

#include <variant>

#include "app/base/replies.h"

namespace lumivane::app::window {

namespace {

// No reader of data takes this as base64, JSON, a number or a path it can open.
constexpr const char* kUnreadable = "\x01 unreadable \x01";

const std::string* text_member(const json::Object& message, std::string_view key) {
  const json::Value* value = message.find(key);
  return value != nullptr && value->kind() == json::Value::Kind::string ? &value->as_string()
                                                                         : nullptr;
}

}  // namespace

bool TestFaults::take(const json::Object& message) {
  const std::string* kind = text_member(message, "fault");
  const std::string* command = text_member(message, "command");
  if (kind == nullptr || command == nullptr) return false;
  if (*kind == "none") {
    faults_.erase(*command);
  } else if (*kind == "refuse") {
    faults_[*command] = Fault{true, {}};
  } else if (const std::string* argument = text_member(message, "argument");
             *kind == "unreadable" && argument != nullptr) {
    faults_[*command] = Fault{false, *argument};
  } else {
    // An unknown kind, or "unreadable" without a text argument, leaves the map as it was;
    // `on_test_message` then goes on to look for "done".
    return false;
  }
  return true;
}

bool TestFaults::apply(CommandCall& call) const {
  const auto fault = faults_.find(call.name);
  if (fault == faults_.end()) return false;
  if (fault->second.refuse) {
    reject_with_text(call.reply, "This test start refuses " + call.name + ".");
    return true;
  }
  // The call is changed in place and still counts as unanswered, so false is returned and it runs
  // with the spoilt text. A missing or non-text argument is left alone.
  if (auto* arguments = std::get_if<json::Value>(&call.arguments);
      arguments != nullptr && arguments->kind() == json::Value::Kind::object) {
    if (json::Value* value = arguments->as_object().find(fault->second.argument);
        value != nullptr && value->kind() == json::Value::Kind::string)
      value->as_string() = kUnreadable;
  }
  return false;
}

}  // namespace lumivane::app::window
