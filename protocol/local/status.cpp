/*
 * Sorts pack rows for display and turns the status, whole or one record at a time, into JSON by
 * the header's field tables.
 */
#include "protocol/local/status.h"

#include <algorithm>
#include <tuple>

namespace lumivane::local {

void order_pack_rows(std::vector<PackStatus>& packs) {
  std::stable_sort(packs.begin(), packs.end(), [](const PackStatus& a, const PackStatus& b) {
    // false sorts before true, so both flags are negated: a recommended assistant yields (false,
    // false, id) and precedes (false, true, id).
    return std::tuple(a.kind != PackKind::assistant, !a.recommended, std::string_view(a.id)) <
           std::tuple(b.kind != PackKind::assistant, !b.recommended, std::string_view(b.id));
  });
}

std::string serialize_local_models_status(const LocalModelsStatus& status) {
  return json::to_json(status);
}

void serialize_hardware_info(json::Writer& w, const HardwareInfo& hardware) {
  json::write(w, hardware);
}

void serialize_pack_status(json::Writer& w, const PackStatus& pack) {
  json::write(w, pack);
}

void serialize_download_job(json::Writer& w, const DownloadJob& job) {
  json::write(w, job);
}

}  // namespace lumivane::local

// These lines match the header's LUMIVANE_JSON_EXTERN_RECORD list, type for type.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::HardwareInfo);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::DownloadJob);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::PackStatus);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::local::LocalModelsStatus);
