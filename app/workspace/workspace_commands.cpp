/*
 * Stores the workspace one named part at a time and reads it back, turning the store's failures
 * into plain sentences for the page. `workspace_put` picks a record type and a store function by
 * the part's name and hands both to `put_list`, or passes a page document on unread.
 * `workspace_put` and `workspace_discard` change stored data and take the slot's write lock before
 * they call the store.
 */
#include "app/workspace/workspace_commands.h"

#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/workspace/workspace_slot.h"
#include "core/workspace/workspace_store.h"
#include "protocol/events/table.h"
#include "protocol/json/json.h"

namespace lumivane::app {

namespace {

namespace store = core::workspace;
using store::StudyLibrary;

// The failure's sentence, as the page shows it.
template <class T>
std::expected<T, std::string> as_text(std::expected<T, core::Failure> result) {
  // Only the message goes on; whatever else the failure holds is dropped here.
  if (!result) return std::unexpected(std::move(result.error().message));
  // A void result has no value to move out, so it needs a branch of its own that compiles without
  // one.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Reads the value as the list part's records and replaces its section.
template <class T, auto Replace>
std::expected<void, std::string> put_list(StudyLibrary& library, std::string_view part,
                                          const json::Value& value) {
  // The whole array is read before the store is called, so one bad record fails the save and
  // leaves the section as it was. An empty array reads as an empty list, which replaces the
  // section too.
  auto items = json::from_value<std::vector<T>>(value);
  if (!items) {
    return std::unexpected("Invalid " + std::string(part) + ": " + items.error().message());
  }
  return as_text(Replace(library, *items));
}

}  // namespace

std::expected<void, std::string> workspace_put(AppState& state, std::string part,
                                               json::Value value) {
  StudyLibrary& library = *state.library;
  // Held until the return, so the store's replacement cannot fall between a restore's read and its
  // write.
  std::lock_guard lock(state.workspace->writes);
  if (part == "annotations") {
    return put_list<workspace::Annotation, &store::replace_annotation_items>(library, part, value);
  }
  if (part == "keyImages") {
    return put_list<workspace::KeyImage, &store::replace_key_image_items>(library, part, value);
  }
  if (part == "notes") {
    return put_list<workspace::ImageNote, &store::replace_note_items>(library, part, value);
  }
  if (part == "reports") {
    return put_list<workspace::Report, &store::replace_report_items>(library, part, value);
  }
  if (part == "navigation" || part == "studyViews" || part == "seriesViews") {
    return as_text(store::put_page_document(library, part, std::move(value)));
  }
  // The comparisons above are exact: "Notes" matches nothing and answers "Unknown workspace part:
  // Notes".
  return std::unexpected("Unknown workspace part: " + part);
}

std::expected<workspace::Workspace, std::string> workspace_load(AppState& state) {
  auto loaded = as_text(store::load_workspace_state(*state.library));
  if (!loaded) return loaded;
  // This empties the loaded copy only; nothing is written back.
  for (workspace::Segmentation& segmentation : loaded->segmentations) segmentation.labels.clear();
  return loaded;
}

std::expected<std::vector<workspace::DamagedRecord>, std::string> workspace_damaged(
    AppState& state) {
  // Uses the store's record-level load, which also lists what did not read; the records that did
  // read are dropped with the rest of the result.
  auto loaded = as_text(store::load_workspace_records(*state.library));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::move(loaded->damaged);
}

std::expected<void, std::string> workspace_discard(AppState& state, std::string section,
                                                   std::string id) {
  // The same lock as a save's, so the record cannot be rewritten by another holder while the store
  // decides whether to remove it.
  std::lock_guard lock(state.workspace->writes);
  return as_text(store::discard_damaged_record(*state.library, section, id));
}

void emit_workspace_changed(AppHandle& app) {
  app.emit(events::make_event(events::kWorkspaceChanged));
}

}  // namespace lumivane::app
