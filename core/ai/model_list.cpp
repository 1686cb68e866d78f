/*
 * Walks the `data` array of a model-list reply through a cursor the caller keeps, handing out one
 * id per call.
 */
#include "core/ai/model_list.h"

#include "core/ai/json_access.h"

namespace lumivane::core::ai {

ModelListCursor model_list_cursor(const json::Value& reply) {
  return ModelListCursor{array_member(reply, "data"), 0};
}

std::optional<std::string> next_model_list_id(ModelListCursor& cursor) {
  if (cursor.data == nullptr) return std::nullopt;
  while (cursor.position < cursor.data->size()) {
    // The position advances before the id is checked, so an element without one is not read again.
    const json::Value& model = (*cursor.data)[cursor.position++];
    if (const std::string* id = string_member(model, "id")) return *id;
  }
  return std::nullopt;
}

}  // namespace lumivane::core::ai
