/*
 * Hashes the listing's stored file hashes in series order, so no image is read, and reordering,
 * adding or dropping one changes the id.
 */
#include "core/segmentation/source_id.h"

#include "core/local/sha256.h"
#include "core/net/client.h"

namespace lumivane::core::segmentation {

std::string segmentation_source_id(const ::lumivane::dicom::SeriesSummary& series) {
  local::Sha256 hash;
  for (std::size_t i = 0; i < series.instances.size(); ++i) {
    if (i > 0) hash.update(net::bytes_of("\n"));
    hash.update(net::bytes_of(series.instances[i].hash));
  }
  return hash.finish();
}

}  // namespace lumivane::core::segmentation
