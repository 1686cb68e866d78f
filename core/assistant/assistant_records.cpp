#include "core/assistant/assistant_records.h"

#include "core/runtime/random_id.h"
#include "protocol/json/js_string.h"

namespace lumivane::core::assistant {

std::string new_nav_id() {
  auto bytes = core::runtime::random_16_bytes();
  // The kernel's random source does not fail once the system has booted; the id only
  // has to differ from the ids of the same turn, so a clock-free fallback is not needed.
  if (!bytes) bytes.emplace();
  return "nav_" + core::runtime::uuid_v4_text(*bytes).substr(0, 8);
}

bool is_repeatable_operation(std::string_view name, const json::Value& arguments) {
  if (name == "undo_viewer_annotations") return true;
  const json::Object* object =
      arguments.kind() == json::Value::Kind::object ? &arguments.as_object() : nullptr;
  if (name == "step_viewer_slice") {
    const json::Value* direction = object ? object->find("direction") : nullptr;
    if (direction == nullptr || direction->kind() != json::Value::Kind::string) return false;
    return direction->as_string() == "next" || direction->as_string() == "previous";
  }
  if (name == "transform_viewer") {
    const std::string action = json::js_string_of_value(object ? object->find("action") : nullptr);
    return action == "zoomIn" || action == "zoomOut" || action == "rotate";
  }
  return false;
}

}  // namespace lumivane::core::assistant
