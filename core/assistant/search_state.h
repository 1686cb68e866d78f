#pragma once

// How the targeted search describes its progress to the decisions service: the search
// state sent with every step decision, the images of the series it may jump to (each
// with a label that says where it lies and why it is worth a look), and the windows it
// may switch to. Pure functions of the navigator state and the current image.

#include <string_view>
#include <vector>

#include "core/assistant/navigator_state.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

inline constexpr std::size_t kRecentSearchActions = 10;
inline constexpr std::size_t kMaxStepOptions = 20;

// Whether some review of the active series is of the current image's number.
bool current_image_reviewed(const NavigatorState& state, const ViewImage& current);

// {goal, viewer, position, reviews, recent_actions, budget}.
json::Value build_search_state(const NavigatorState& state, const ViewImage& current);

// At most 20 image numbers of the current series ("12") to their labels ("image 12 of
// 40 · 29% through the stack · 3 forward"), in ascending order; empty when there is
// nowhere to go.
json::Object list_search_step_options(const NavigatorState& state, const ViewImage& current);

// All seven presets for a CT series, else "embedded" and "auto".
std::vector<std::string_view> list_search_window_presets(const ViewerView& view);

}  // namespace lumivane::core::assistant
