/*
 * Turns the program, updater and voice states into JSON. Three functions return finished text; the
 * phase writers append to a writer the caller holds.
 */
#include "protocol/events/app_status.h"

namespace lumivane::events {

std::string serialize_app_info(const AppInfo& info) {
  return json::to_json(info);
}

std::string serialize_update_status(const UpdateStatus& status) {
  return json::to_json(status);
}

std::string serialize_voice_status(const VoiceStatus& status) {
  return json::to_json(status);
}

void write_update_phase(json::Writer& w, UpdatePhase phase) {
  json::write(w, phase);
}

void write_voice_phase(json::Writer& w, VoicePhase phase) {
  json::write(w, phase);
}

}  // namespace lumivane::events

// Pairs with the LUMIVANE_JSON_EXTERN_RECORD lines in the header; keep both lists in step.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::AppInfo);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::UpdateStatus);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::VoiceStatus);
