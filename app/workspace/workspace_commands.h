#pragma once

// The commands through which the page saves its workspace part by part and reads it back
// whole, and the event that tells the page the back end changed the stored workspace.
// Both commands answer at once on the main thread, through the workspace store.

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "protocol/json/value.h"
#include "protocol/workspace/damaged_record.h"
#include "protocol/workspace/workspace.h"

namespace lumivane::app {

// Stores one part. "annotations", "keyImages", "notes" and "reports" must be arrays of
// their records and replace the whole section; "navigation", "studyViews" and
// "seriesViews" are stored as given, unread (a later load names what does not fit and
// reads it as the default), a view map with the stored views that do not read under
// keys it lacks. No limits apply and no event is sent. Fails with "Unknown workspace
// part: " and the name as sent (names are case-sensitive; segmentations, screenings and
// the review checkpoint are written by their own services), with "Invalid " + part +
// ": " and the reader's message, storing nothing, or with the store's text.
// Holds the workspace's write lock (workspace_slot.h), so that a restore's merge never
// overwrites a save made meanwhile.
std::expected<void, std::string> workspace_put(AppState& state, std::string part,
                                               json::Value value);

// The parts `workspace_put` stores, each named by its key in the workspace record, whose
// member gives the value's form in the page's contract.
inline constexpr std::array<std::string_view, 7> kWorkspacePutParts{
    "annotations", "keyImages", "notes", "navigation", "studyViews", "seriesViews", "reports"};

// The whole stored workspace, each segmentation without its label volume (which stays
// stored): the page never needs it and it would dwarf the answer.
std::expected<workspace::Workspace, std::string> workspace_load(AppState& state);

// The saved records that `workspace_load` left out because they do not read, each with
// the sentence that names it and where it belongs (damaged_record.h).
std::expected<std::vector<workspace::DamagedRecord>, std::string> workspace_damaged(
    AppState& state);

// Removes the saved record that `workspace_damaged` names by `section` and `id`, when it
// still does not read; a record that reads is never removed here. Answers null. Holds
// the workspace's write lock, as `workspace_put` does.
std::expected<void, std::string> workspace_discard(AppState& state, std::string section,
                                                   std::string id);

// Sends `workspace-changed` with the payload null; for the back end's own writers of
// workspace items (the scan review after each save of its checkpoint with items).
void emit_workspace_changed(AppHandle& app);

}  // namespace lumivane::app
