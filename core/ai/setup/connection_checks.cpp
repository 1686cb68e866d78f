/*
 * Supplies the connection tests with the model id to look for and the ids that a provider's reply
 * lists. Two list shapes are read: one gathered whole from a cursor, the other walked slug by slug
 * through a `SlugCursor` that the caller keeps between calls.
 */
#include "core/ai/setup/connection_checks.h"

#include "core/ai/json_access.h"
#include "core/ai/model_list.h"

namespace lumivane::core::ai {

std::vector<std::string> collect_listed_model_ids(const json::Value& reply) {
  std::vector<std::string> ids;
  ModelListCursor cursor = model_list_cursor(reply);
  while (auto id = next_model_list_id(cursor)) ids.push_back(std::move(*id));
  return ids;
}

// The cursor points into `reply`, so `reply` must outlive it.
SlugCursor chatgpt_model_list(const json::Value& reply) {
  return SlugCursor{array_member(reply, "models"), 0};
}

std::optional<std::string> listed_model_slug(SlugCursor& cursor) {
  if (cursor.models == nullptr) return std::nullopt;
  while (cursor.position < cursor.models->size()) {
    // The position moves on before the entry is judged, so a skipped entry is not met again and
    // the next call resumes after the last slug.
    const json::Value& entry = (*cursor.models)[cursor.position++];
    if (entry.kind() != json::Value::Kind::object) continue;
    const std::string* shown = string_member(entry, "visibility");
    if (shown != nullptr && *shown != "list") continue;
    if (const std::string* slug = string_member(entry, "slug")) return *slug;
  }
  return std::nullopt;
}

std::string model_id_to_test(const AiSettings& settings, const Catalogue& catalogue,
                             ::lumivane::ai::ModelProvider maker, AiSource source) {
  const Model* taken = current_catalogue_model(settings, catalogue).model;
  // A legacy model in use is kept when its maker fits; only the replacement search passes over
  // legacy ones.
  if (taken->provider != maker) {
    taken = nullptr;
    for (const Model& model : catalogue.models) {
      if (model.provider == maker && !model.legacy) {
        taken = &model;
        break;
      }
    }
  }
  if (taken == nullptr) return {};
  return std::string(model_id_for_provider(*taken, source).value_or(""));
}

}  // namespace lumivane::core::ai
