/*
 * Writes X-ray anatomy results as JSON from the header's Record field lists: geometry and finding
 * go to the caller's writer, a whole result comes back as text.
 */
#include "protocol/brevix/brevix_result.h"

namespace lumivane::brevix {

void serialize_brevix_geometry(json::Writer& w, const BrevixGeometry& geometry) {
  json::write(w, geometry);
}

void serialize_brevix_finding(json::Writer& w, const BrevixFinding& finding) {
  json::write(w, finding);
}

std::string serialize_brevix_result(const BrevixResult& result) {
  return json::to_json(result);
}

}  // namespace lumivane::brevix

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::brevix::BrevixGeometry);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::brevix::BrevixFinding);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::brevix::BrevixResult);
