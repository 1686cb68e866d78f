#pragma once

// What the targeted search keeps from one of its steps to the next, for one chat message:
// the view it believes the viewer shows, the triage of the series' thumbnails, the image
// reviews, the log of what it did, its budgets and why it stopped. The turn owns the
// record and lends it, mutable, to every call of the search.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/assistant_records.h"
#include "core/assistant/viewer_view.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

inline constexpr std::uint32_t kDefaultSearchSteps = 24;
inline constexpr std::uint32_t kDefaultSearchReviews = 6;

// One visible observation on a reviewed image.
struct ImageFinding {
  std::string description;  // at most 300 UTF-16 units
  std::string location;     // at most 120
  std::string confidence;   // "low", "medium" or "high"
};

// {description, location, confidence}, the texts unchanged.
json::Value image_finding_to_value(const ImageFinding& finding);

struct ImageReview {
  std::string summary;                 // at most 700 UTF-16 units
  std::vector<ImageFinding> findings;  // at most 5
  // At most 2 `create_viewer_annotation` argument objects without `captureId`.
  std::vector<json::Value> marks;
  std::string next;      // where to look next, at most 300 units
  std::string seriesId;  // the active series at review time, or "unknown"
  std::string window;    // the window text at review time
  double relevance = 0;  // 0 to 1
  double image = 0;      // the image number at review time
};

// {series, image, [window,] relevance, summary}: how a review begins wherever the search
// describes it.
json::Object review_record(const ImageReview& review, bool with_window);

struct TriageResult {
  enum class Status : std::uint8_t { pending, picking, answered, failed };
  std::uint64_t frames = 0;       // thumbnails looked at
  std::optional<double> present;  // that some thumbnail shows what the goal asks
  std::vector<double> picks;      // image numbers still to visit, best first
  Status status = Status::pending;
  // The pick the last visit moved to. A pick the viewer does not reach is dropped on the
  // next call instead of being asked for again until the step budget is gone.
  std::optional<double> visiting;
};

struct ActionLogEntry {
  std::string action;
  std::string result;
};

// How the next call reads the outcome of the operation handed out last.
enum class PendingResult : std::uint8_t {
  capture = 0,
  move = 1,
  mark = 2,
  overview = 3,
  none = 255
};

enum class StopReason : std::uint8_t { done = 0, budget = 1, stuck = 2, unset = 255 };

// "done", "budget" or "stuck" (empty for unset).
std::string_view stop_reason_text(StopReason reason);

struct NavigatorState {
  ViewerView view;  // replaced whenever an outcome carries a newer view
  std::string goal;
  std::optional<TriageResult> triage;
  std::vector<ImageReview> reviews;        // in review order; their count is the reviews used
  std::vector<ActionLogEntry> action_log;  // oldest first
  std::string last_capture_id;             // of the image reviewed last
  std::vector<json::Value> last_marks;     // that image's marks still to place
  std::uint32_t steps_used = 0;
  std::uint32_t step_limit = kDefaultSearchSteps;
  std::uint32_t review_limit = kDefaultSearchReviews;
  PendingResult pending = PendingResult::none;
  StopReason stop_reason = StopReason::unset;
};

// A new record for `goal`; the limits' values when set, else 24 steps and 6 reviews.
NavigatorState new_navigator_session(std::string goal, ViewerView view,
                                     const NavigatorLimits& limits);

// The operation {new id, name, arguments} with `pending` as the next result kind;
// `push_nav_op` counts one step, `make_nav_op` none.
NavigatorOperation push_nav_op(NavigatorState& state, std::string_view name, json::Value arguments,
                               PendingResult pending);
NavigatorOperation make_nav_op(NavigatorState& state, std::string_view name, json::Value arguments,
                               PendingResult pending);

// The text recorded for a search turn: the answer, then "[Explored N steps, reviewed M
// image(s)", each review's line after a ":", and "]".
std::string summarize_search_outcome(const NavigatorState& state, const std::string& answer);

}  // namespace lumivane::core::assistant
