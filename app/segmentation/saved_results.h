#pragma once

// The saved anatomy results as the page reads them: the list of saved segmentations and
// screenings (`anatomy_saved`), and the `/anatomy` route of the lumivane scheme, which
// serves a saved result's surface meshes and its label overlay on one image. The route
// keeps the four most recently decoded label volumes, so that scrolling through a
// segmented series decodes its labels once.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/app_state.h"
#include "core/segmentation/nifti.h"
#include "core/segmentation/surface_mesh.h"
#include "protocol/services/analysis_results.h"
#include "protocol/text/form_query.h"

namespace lumivane::app {

// The decoded label volumes by saved record id, oldest first; the volumes are shared
// with the requests that use them. The mutex is held only to look up and to insert.
struct LabelVolumeCache {
  static constexpr std::size_t kCapacity = 4;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<const core::segmentation::LabelVolume>>>
      entries;
};

std::expected<services::SavedAnalyses, std::string> anatomy_saved(AppState& state);

// The body of /anatomy?source=ID&surfaces=L:R.G.B,... (the mesh reply) or
// /anatomy?source=ID&series=S&index=N&labels=L,... (the overlay reply), or the one-line
// failure the route answers with status 422.
std::expected<std::vector<std::uint8_t>, std::string> serve_anatomy_resource(
    AppState& state, const text::QueryPairs& query);

// The readings of the route's lists; items that do not read are left out.
std::vector<core::segmentation::SurfaceRequest> read_surface_requests(std::string_view value);
std::vector<std::uint8_t> read_overlay_labels(std::string_view value);

}  // namespace lumivane::app
