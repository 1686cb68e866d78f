/*
 * Joins two workspaces into a new one, with the archive's data winning wherever both hold the same
 * key. Keyed maps go through merge_maps and lists through merge_by_key, which asks an overload of
 * key_of for each record's identity. The joined result is then checked as a whole, and a failed
 * check returns its message in place of the workspace.
 */
#include "core/workspace/restore_merge.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/workspace/archive_check.h"

namespace lumivane::core::workspace {

namespace {

using namespace ::lumivane::workspace;

// Chosen over the template below for screens, which are raw JSON. Screens without a string id
// share the empty key, so only the last of them survives a merge.
std::string_view key_of(const json::Value& screen) {
  if (screen.kind() != json::Value::Kind::object) return {};
  const json::Value* id = screen.as_object().find("id");
  return id != nullptr && id->kind() == json::Value::Kind::string
             ? std::string_view(id->as_string())
             : std::string_view();
}

template <class T>
std::string_view key_of(const T& record) {
  return record.id;
}

// With saved ids a, b and incoming b, c the result is a, incoming b, c: a replaced record keeps
// its first position. Duplicates within one list collapse the same way.
template <class T>
std::vector<T> merge_by_key(const std::vector<T>& saved, const std::vector<T>& incoming) {
  std::vector<T> out;
  out.reserve(saved.size() + incoming.size());
  std::unordered_map<std::string_view, std::size_t> position;  // keys point into the inputs
  for (const std::vector<T>* list : {&saved, &incoming}) {
    for (const T& record : *list) {
      const auto [found, added] = position.try_emplace(key_of(record), out.size());
      if (added) {
        out.push_back(record);
      } else {
        out[found->second] = record;
      }
    }
  }
  return out;
}

// `saved` is taken by value, so entries are overwritten in a copy and the caller's map stays as it
// was.
template <class Map>
Map merge_maps(Map saved, const Map& incoming) {
  for (const auto& [key, value] : incoming) saved.insert_or_assign(key, value);
  return saved;
}

}  // namespace

std::expected<Workspace, std::string> merge_restored_workspace(const Workspace& saved,
                                                               const Workspace& archive) {
  Workspace merged;
  merged.version = 1;
  merged.scanReview = archive.scanReview ? archive.scanReview : saved.scanReview;
  merged.navigation = archive.navigation;
  merged.studyViews = merge_maps(saved.studyViews, archive.studyViews);
  merged.seriesViews = merge_maps(saved.seriesViews, archive.seriesViews);
  merged.annotations = merge_by_key(saved.annotations, archive.annotations);
  merged.keyImages = merge_by_key(saved.keyImages, archive.keyImages);
  merged.notes = merge_by_key(saved.notes, archive.notes);
  merged.reports = merge_by_key(saved.reports, archive.reports);
  merged.segmentations = merge_by_key(saved.segmentations, archive.segmentations);
  merged.orvexScreens = merge_by_key(saved.orvexScreens, archive.orvexScreens);
  merged.studies = merge_by_key(saved.studies, archive.studies);
  if (auto checked = check_archive_workspace(merged); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return merged;
}

}  // namespace lumivane::core::workspace
