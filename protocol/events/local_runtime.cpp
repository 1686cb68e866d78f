/*
 * Writes the two payloads into a caller's writer, without an event name; status.cpp builds whole
 * events from the same types.
 */
#include "protocol/events/local_runtime.h"

namespace lumivane::events {

void serialize_local_models_import_payload(json::Writer& w, const ModelImportProgress& progress) {
  json::write(w, progress);
}

void serialize_local_runtime_payload(json::Writer& w, const LocalRuntimeEvent& event) {
  json::write(w, event);
}

}  // namespace lumivane::events

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::ModelImportProgress);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::LocalRuntimeEvent);
