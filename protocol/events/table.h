#pragma once

// The table of every event the back end sends to the page: one handle an event, giving
// its name and the type of its payload, and `kEvents`, the rows {name, payload type name,
// payload shape} that the page's contract is generated from. Emitters name an event only
// through its handle here (a check in tests/layers keeps it so), so a new event is one
// handle and one row.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/events/app_status.h"
#include "protocol/events/chat.h"
#include "protocol/events/event.h"
#include "protocol/events/local_runtime.h"
#include "protocol/events/status.h"
#include "protocol/json/json.h"
#include "protocol/json/shape.h"
#include "protocol/scan_review/status.h"
#include "protocol/workspace/view.h"

namespace lumivane::events {

// The library's import.
inline constexpr EventName<ImportProgress> kImportProgress{"import-progress"};
inline constexpr EventName<std::vector<std::string>> kFilesDropped{"files-dropped"};
inline constexpr EventName<void> kWorkspaceChanged{"workspace-changed"};
// The program itself.
inline constexpr EventName<UpdateStatus> kUpdaterStatus{"updater-status"};
// The AI setup and its sign-in flows.
inline constexpr EventName<void> kAiSetupChanged{"ai-setup-changed"};
inline constexpr EventName<SignInResult> kChatgptSignIn{"chatgpt-sign-in"};
inline constexpr EventName<SignInResult> kCreditsConnect{"credits-connect"};
// Local models and their servers.
inline constexpr EventName<LocalModelsProgress> kLocalModelsProgress{"local-models-progress"};
inline constexpr EventName<LocalModelsImportProgress> kLocalModelsImport{"local-models-import"};
inline constexpr EventName<LocalRuntimeEvent> kLocalRuntime{"local-runtime"};
// The assistant and the viewer tools it calls.
inline constexpr EventName<ChatEvent> kChatEvent{"chat-event"};
// The end of a chat job, whatever its outcome: the last event of every job.
inline constexpr EventName<void> kChatIdle{"chat-idle"};
inline constexpr EventName<ViewerToolCall> kViewerTool{"viewer-tool"};
inline constexpr EventName<ViewerToolCancel> kViewerToolCancel{"viewer-tool-cancel"};
// The analysis services and the scan review.
inline constexpr EventName<AnalysisStatusEvent> kAnatomyStatus{"anatomy-status"};
inline constexpr EventName<BrevixStatusEvent> kBrevixStatus{"brevix-status"};
inline constexpr EventName<scan_review::ReviewProgress> kReviewStatus{"review-status"};
inline constexpr EventName<workspace::ImageReference> kReviewFollow{"review-follow"};
// Voice mode.
inline constexpr EventName<VoiceEvent> kVoiceEvent{"voice-event"};

// The name the page's contract gives a payload type: a record's or a tagged union's
// own name, "string[]" for a list of texts, "null" for an event without a payload.
template <class T>
constexpr std::string_view payload_name() {
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return "string[]";
  } else if constexpr (json::IsRecord<T>) {
    return json::Record<T>::name;
  } else {
    return json::Codec<T>::name;
  }
}

struct EventRow {
  std::string_view name;
  std::string_view payload;        // the payload type's name, as payload_name gives it
  json::ShapeRef shape = nullptr;  // the payload's JSON form
};

template <class T>
constexpr json::ShapeRef payload_shape() {
  if constexpr (std::is_void_v<T>) {
    return &json::null_shape;
  } else {
    return &json::shape_of<json::Codec<T>>;
  }
}

template <class T>
constexpr EventRow row(EventName<T> event) {
  return {event.name, payload_name<T>(), payload_shape<T>()};
}

inline constexpr std::array kEvents{
    row(kImportProgress), row(kFilesDropped),        row(kWorkspaceChanged),
    row(kUpdaterStatus),  row(kAiSetupChanged),      row(kChatgptSignIn),
    row(kCreditsConnect), row(kLocalModelsProgress), row(kLocalModelsImport),
    row(kLocalRuntime),   row(kChatEvent),           row(kChatIdle),
    row(kViewerTool),     row(kViewerToolCancel),    row(kAnatomyStatus),
    row(kBrevixStatus),   row(kReviewStatus),        row(kReviewFollow),
    row(kVoiceEvent),
};

// The page tells events apart by name alone.
constexpr bool names_are_unique(const auto& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      if (rows[i].name == rows[j].name) return false;
    }
  }
  return true;
}
static_assert(names_are_unique(kEvents), "two events of the table share a name");

}  // namespace lumivane::events
