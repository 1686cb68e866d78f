/*
 * Builds the events of background work. Each function passes its handle and payload to make_event,
 * which copies the name and writes the JSON at once, so later changes to the payload do not reach
 * the event. The handle's type parameter fixes which payload is accepted.
 */
#include "protocol/events/status.h"

namespace lumivane::events {

Event serialize_import_progress_event(EventName<ImportProgress> event,
                                      const ImportProgress& progress) {
  return make_event(event, progress);
}

// The payload has the same JSON form as the text from serialize_update_status.
Event serialize_update_status_event(EventName<UpdateStatus> event, const UpdateStatus& status) {
  return make_event(event, status);
}

Event serialize_local_models_progress_event(EventName<LocalModelsProgress> event,
                                            const LocalModelsProgress& progress) {
  return make_event(event, progress);
}

// LocalModelsImportProgress is an alias of ModelImportProgress, so both names select the same
// record.
Event serialize_local_models_import_event(EventName<LocalModelsImportProgress> event,
                                          const LocalModelsImportProgress& progress) {
  return make_event(event, progress);
}

Event serialize_local_runtime_event(EventName<LocalRuntimeEvent> event,
                                    const LocalRuntimeEvent& runtime) {
  return make_event(event, runtime);
}

// Two sign-in flows share this payload type, so the compiler cannot tell their handles apart; the
// one passed decides the event's name.
Event serialize_sign_in_event(EventName<SignInResult> event, const SignInResult& result) {
  return make_event(event, result);
}

// An absent text is written as null, which clears the status line; an empty string stays a string.
Event serialize_analysis_status_event(EventName<AnalysisStatusEvent> event,
                                      const AnalysisStatusEvent& status) {
  return make_event(event, status);
}

Event serialize_brevix_status_event(EventName<BrevixStatusEvent> event,
                                    const BrevixStatusEvent& status) {
  return make_event(event, status);
}

Event serialize_review_status_event(EventName<scan_review::ReviewProgress> event,
                                    const scan_review::ReviewProgress& progress) {
  return make_event(event, progress);
}

Event serialize_review_follow_event(EventName<workspace::ImageReference> event,
                                    const workspace::ImageReference& image) {
  return make_event(event, image);
}

// The variant's alternative sets the tag: a Phase of `hearing` without an error gives
// {"type":"phase","phase":"hearing","error":""}.
Event serialize_voice_event(EventName<VoiceEvent> event, const VoiceEvent& voice) {
  return make_event(event, voice);
}

}  // namespace lumivane::events

// Covers the records declared in this file's own header; those of UpdateStatus and the local
// runtime payloads are listed in app_status.cpp and local_runtime.cpp.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::ImportProgress);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::LocalModelsProgress);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::SignInResult);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::AnalysisStatusEvent);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::BrevixStatusEvent);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::voice_event::Phase);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::voice_event::Interim);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::voice_event::Utterance);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::voice_event::Level);
