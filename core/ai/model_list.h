#pragma once

// The model ids of a provider's own model-list reply (an object whose `data` is an
// array of model objects), one at a time, as the AI connection test collects them.

#include <cstddef>
#include <optional>
#include <string>

#include "protocol/json/value.h"

namespace lumivane::core::ai {

// A position in a reply's `data`; `reply` must outlive it.
struct ModelListCursor {
  const json::Array* data = nullptr;  // null: the reply has no ids
  std::size_t position = 0;
};

ModelListCursor model_list_cursor(const json::Value& reply);

// The next element's `id` when it is a text; other elements are skipped. None at the end.
std::optional<std::string> next_model_list_id(ModelListCursor& cursor);

}  // namespace lumivane::core::ai
