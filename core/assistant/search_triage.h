#pragma once

// The targeted search's first look at a whole series, when its decisions service takes
// images: for CT a choice of display window, one overview of up to 64 thumbnails, a
// triage of them by the decisions service in one call, and visits with a review of up
// to three of the most probable images, kept apart from each other.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ai/decisions/forms.h"
#include "core/assistant/decision_answers.h"
#include "core/assistant/navigator_state.h"
#include "core/assistant/search_inputs.h"
#include "core/runtime/task.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

inline constexpr double kMaxOverviewImages = 64;
inline constexpr std::size_t kMaxTriagePicks = 3;

struct OverviewFrame {
  double image = 0;  // whole, above 0
  std::string data;  // JPEG as base64
};

struct TriageCandidate {
  double image = 0;  // NaN for a name that is no number
  double probability = 0;
};

// The frames in their order, or none when any element breaks the form.
std::optional<std::vector<OverviewFrame>> read_overview_frames(const json::Array& frames);

// "Image n of total:" and the frame's JPEG data URL, per frame.
std::vector<ai::DecisionImage> label_overview_frames(const std::vector<OverviewFrame>& frames,
                                                     double total);

// One choice per frame ("n": "image n of total"), then `none`.
ChoiceList overview_frame_choices(const std::vector<OverviewFrame>& frames, double total);

// The offered images above a probability of 0.005, `none` left out, in offered order.
std::vector<TriageCandidate> keep_present_triage_labels(
    const std::vector<std::pair<std::string, double>>& distribution);

// The total divided by 20, halves rounded up, at least 2.
double triage_spacing(double total);

// The best candidates at least `spacing` apart, at most `count` of them; `candidates`
// are sorted by probability here, highest first, ties in their given order.
std::vector<double> choose_triage_picks(std::vector<TriageCandidate> candidates, double spacing,
                                        std::int64_t count);

// One call's part of the triage phase: the operation to hand out, nothing when the step
// loop is to follow, or the stopped case.
core::runtime::Task<std::expected<std::optional<NavigatorOperation>, AiError>> triage_phase(
    const SearchInputs& inputs, NavigatorState& state);

// Reads the overview's result and runs the triage decision; fails only when stopped.
core::runtime::Task<std::expected<void, AiError>> read_triage_overview(const SearchInputs& inputs,
                                                                       NavigatorState& state,
                                                                       json::Value result);

}  // namespace lumivane::core::assistant
