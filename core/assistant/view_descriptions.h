#pragma once

// The fixed forms in which the navigator describes the viewer to the decisions service:
// the window text, the viewer summary, the active modality and the presets it may offer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/viewer_view.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

// "<width> / <center>", "?" for a value the viewer did not send or sent as null.
std::string format_window_text(const ViewImage& image);

// {screen, studies: [{id, name, series: [{id, modality, images, active?}]}],
//  image: null | {number, of, window}, layout?, tool?}
json::Value navigator_view_json(const ViewerView& view);

// The modality of the first series whose id is `activeSeriesId`.
std::optional<std::string> active_series_modality(const ViewerView& view);

// All seven preset names for a CT series, else "embedded" and "auto".
std::vector<std::string_view> list_display_presets(bool is_ct);

}  // namespace lumivane::core::assistant
