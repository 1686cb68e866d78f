#pragma once

// The saved anatomy results as the page reads them: the list of saved segmentations and
// screenings (`anatomy_saved`), and the `/anatomy` route of the lumivane scheme, which
// serves a saved result's surface meshes and its label overlay on one image. The route
// keeps the four most recently used label volumes within the decode budget, so that
// scrolling through a segmented series decodes its labels once (label_volume_cache.h).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app_state.h"
#include "app/segmentation/label_volume_cache.h"
#include "core/files/byte_buffer.h"
#include "core/runtime/memory_budget.h"
#include "core/segmentation/surface_mesh.h"
#include "protocol/services/analysis_results.h"
#include "protocol/text/form_query.h"

namespace lumivane::app {

std::expected<services::SavedAnalyses, std::string> anatomy_saved(AppState& state);

// The body of /anatomy?source=ID&surfaces=L:R.G.B,... (the mesh reply) or
// /anatomy?source=ID&series=S&index=N&labels=L,... (the overlay reply), or the one-line
// failure the route answers with status 422. A mesh reply is made within the decode
// budget: its request waits for room for the reply's bound twice over (its meshes and
// the reply), or, when the budget is smaller, is refused with "These 3D surfaces are too
// large to show at once."; `held` (when given) receives that share, for the reply to
// hold while it is in flight.
std::expected<core::files::ByteBuffer, std::string> serve_anatomy_resource(
    AppState& state, const text::QueryPairs& query,
    core::runtime::MemoryReservation* held = nullptr);

// The readings of the route's lists; items that do not read are left out.
std::vector<core::segmentation::SurfaceRequest> read_surface_requests(std::string_view value);
std::vector<std::uint8_t> read_overlay_labels(std::string_view value);

}  // namespace lumivane::app
