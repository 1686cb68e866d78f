#pragma once

// Payloads of the progress and status events of background work: the import, the
// updater, the local model runtime and its downloads, the two sign-in flows, the
// segmentation, screening and X-ray services, the scan review and voice mode. Every
// key is always written; an absent status line is null. Each operation takes the event's
// handle (protocol/events/table.h) and the payload and gives the event ready to emit.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "protocol/events/app_status.h"
#include "protocol/events/event.h"
#include "protocol/events/local_runtime.h"
#include "protocol/json/json.h"
#include "protocol/local/status.h"
#include "protocol/scan_review/status.h"
#include "protocol/workspace/view.h"

namespace lumivane::events {

// "import-progress": the step under way ("Reading DICOM images") and how far it is.
struct ImportProgress {
  std::string phase;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
};

// "local-models-progress": the download job of one pack.
struct LocalModelsProgress {
  std::string packId;
  local::DownloadJob job;
};

// "chatgpt-sign-in" and "credits-connect": how a sign-in flow ended.
struct SignInResult {
  bool ok = false;
  std::string message;  // the sentence for the user, success or failure
};

enum class AnalysisKind : std::uint8_t { anatomy, orvex };

// "anatomy-status": a segmentation ("anatomy") or a screening ("orvex") of a series.
struct AnalysisStatusEvent {
  std::string seriesId;
  AnalysisKind kind = AnalysisKind::anatomy;
  std::optional<std::string> text;  // none clears the status line
};

// "brevix-status": an X-ray anatomy run.
struct BrevixStatusEvent {
  std::string seriesId;
  std::optional<std::string> text;  // none clears the status line
};

// "voice-event", each kind written with its tag under "type" first.
namespace voice_event {

struct Phase {
  VoicePhase phase = VoicePhase::off;
  std::string error;  // always written; empty when there is no error
};

struct Interim {
  std::string text;  // the words recognised so far in the current utterance
};

struct Utterance {
  std::string text;  // one finished utterance
};

struct Level {
  float rms = 0;  // the microphone level; null when not finite
};

}  // namespace voice_event

using VoiceEvent = std::variant<voice_event::Phase, voice_event::Interim, voice_event::Utterance,
                                voice_event::Level>;

Event serialize_import_progress_event(EventName<ImportProgress> event,
                                      const ImportProgress& progress);
Event serialize_update_status_event(EventName<UpdateStatus> event, const UpdateStatus& status);
Event serialize_local_models_progress_event(EventName<LocalModelsProgress> event,
                                            const LocalModelsProgress& progress);
Event serialize_local_models_import_event(EventName<LocalModelsImportProgress> event,
                                          const LocalModelsImportProgress& progress);
Event serialize_local_runtime_event(EventName<LocalRuntimeEvent> event,
                                    const LocalRuntimeEvent& runtime);
Event serialize_sign_in_event(EventName<SignInResult> event, const SignInResult& result);
Event serialize_analysis_status_event(EventName<AnalysisStatusEvent> event,
                                      const AnalysisStatusEvent& status);
Event serialize_brevix_status_event(EventName<BrevixStatusEvent> event,
                                    const BrevixStatusEvent& status);
// "review-status": the scan review's progress.
Event serialize_review_status_event(EventName<scan_review::ReviewProgress> event,
                                    const scan_review::ReviewProgress& progress);
// "review-follow": the image the scan review is on.
Event serialize_review_follow_event(EventName<workspace::ImageReference> event,
                                    const workspace::ImageReference& image);
Event serialize_voice_event(EventName<VoiceEvent> event, const VoiceEvent& voice);

}  // namespace lumivane::events

namespace lumivane::json {

template <>
struct Record<events::ImportProgress> {
  using R = events::ImportProgress;
  static constexpr std::string_view name = "ImportProgress";
  static constexpr auto fields = std::tuple{
      field("phase", &R::phase), field("current", &R::current), field("total", &R::total)};
};

template <>
struct Record<events::LocalModelsProgress> {
  using R = events::LocalModelsProgress;
  static constexpr std::string_view name = "LocalModelsProgress";
  static constexpr auto fields = std::tuple{field("packId", &R::packId), field("job", &R::job)};
};

template <>
struct Record<events::SignInResult> {
  using R = events::SignInResult;
  static constexpr std::string_view name = "SignInResult";
  static constexpr auto fields = std::tuple{field("ok", &R::ok), field("message", &R::message)};
};

template <>
struct EnumNames<events::AnalysisKind> {
  static constexpr std::array<std::string_view, 2> names{"anatomy", "orvex"};
};

template <>
struct Record<events::AnalysisStatusEvent> {
  using R = events::AnalysisStatusEvent;
  static constexpr std::string_view name = "AnalysisStatusEvent";
  static constexpr auto fields = std::tuple{field("seriesId", &R::seriesId),
                                            field("kind", &R::kind), optional("text", &R::text)};
};

template <>
struct Record<events::BrevixStatusEvent> {
  using R = events::BrevixStatusEvent;
  static constexpr std::string_view name = "BrevixStatusEvent";
  static constexpr auto fields =
      std::tuple{field("seriesId", &R::seriesId), optional("text", &R::text)};
};

template <>
struct Record<events::voice_event::Phase> {
  using R = events::voice_event::Phase;
  static constexpr std::string_view name = "Phase", tag = "phase";
  static constexpr auto fields = std::tuple{field("phase", &R::phase), field("error", &R::error)};
};

template <>
struct Record<events::voice_event::Interim> {
  static constexpr std::string_view name = "Interim", tag = "interim";
  static constexpr auto fields = std::tuple{field("text", &events::voice_event::Interim::text)};
};

template <>
struct Record<events::voice_event::Utterance> {
  static constexpr std::string_view name = "Utterance", tag = "utterance";
  static constexpr auto fields = std::tuple{field("text", &events::voice_event::Utterance::text)};
};

template <>
struct Record<events::voice_event::Level> {
  static constexpr std::string_view name = "Level", tag = "level";
  static constexpr auto fields = std::tuple{field("rms", &events::voice_event::Level::rms)};
};

template <>
struct Codec<events::VoiceEvent>
    : events::TaggedUnionCodec<events::voice_event::Phase, events::voice_event::Interim,
                               events::voice_event::Utterance, events::voice_event::Level> {
  static constexpr std::string_view name = "VoiceEvent";
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::ImportProgress);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::LocalModelsProgress);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::SignInResult);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::AnalysisStatusEvent);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::BrevixStatusEvent);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::voice_event::Phase);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::voice_event::Interim);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::voice_event::Utterance);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::voice_event::Level);
