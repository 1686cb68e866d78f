#pragma once

// The pure steps of the AI connection test: which model to look for in a provider's
// model list, and the ids a model list names.

#include <optional>
#include <string>
#include <vector>

#include "core/ai/setup/ai_config.h"
#include "protocol/json/value.h"

namespace lumivane::core::ai {

// The ChatGPT backend version the model list is asked for.
inline constexpr std::string_view kChatGptClientVersion = "0.169.0";

// The id of each element of `reply`'s "data" array that is an object with a text "id",
// in order; empty for any other shape.
std::vector<std::string> collect_listed_model_ids(const json::Value& reply);

// The ChatGPT model list's entries, one slug at a time: entries whose "visibility" is
// missing, not a text, or "list", and that have a text "slug".
struct SlugCursor {
  const json::Array* models = nullptr;
  std::size_t position = 0;
};
SlugCursor chatgpt_model_list(const json::Value& reply);
std::optional<std::string> listed_model_slug(SlugCursor& cursor);

// The id looked for when `source` is tested: the model in use when `maker` makes it,
// else the maker's first model that is not legacy; empty when the source offers none.
std::string model_id_to_test(const AiSettings& settings, const Catalogue& catalogue,
                             ::lumivane::ai::ModelProvider maker, AiSource source);

}  // namespace lumivane::core::ai
