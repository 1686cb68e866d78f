/*
 * Creates the search's record, stamps the operations it hands out and turns reviews and the final
 * outcome into JSON or text. Each operation leaves its result kind in the record, which tells the
 * next call how to read the outcome.
 */
#include "core/assistant/navigator_state.h"

#include "protocol/json/js_string.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

json::Value image_finding_to_value(const ImageFinding& finding) {
  json::Object out;
  out.insert_or_assign("description", json::Value(finding.description));
  out.insert_or_assign("location", json::Value(finding.location));
  out.insert_or_assign("confidence", json::Value(finding.confidence));
  return json::Value(std::move(out));
}

// Findings, marks and `next` are left out; a caller that needs them adds them to the returned
// object.
json::Object review_record(const ImageReview& review, bool with_window) {
  json::Object out;
  out.insert_or_assign("series", json::Value(review.seriesId));
  out.insert_or_assign("image", json::js_number_value(review.image));
  if (with_window) out.insert_or_assign("window", json::Value(review.window));
  out.insert_or_assign("relevance", json::js_number_value(review.relevance));
  out.insert_or_assign("summary", json::Value(review.summary));
  return out;
}

std::string_view stop_reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::done:
      return "done";
    case StopReason::budget:
      return "budget";
    case StopReason::stuck:
      return "stuck";
    case StopReason::unset:
      break;
  }
  return {};
}

NavigatorState new_navigator_session(std::string goal, ViewerView view,
                                     const NavigatorLimits& limits) {
  NavigatorState state;
  state.view = std::move(view);
  state.goal = std::move(goal);
  // Only an unset limit takes the default; an explicit 0 stays 0.
  state.step_limit = limits.max_steps.value_or(kDefaultSearchSteps);
  state.review_limit = limits.max_reviews.value_or(kDefaultSearchReviews);
  return state;
}

NavigatorOperation make_nav_op(NavigatorState& state, std::string_view name, json::Value arguments,
                               PendingResult pending) {
  // There is one slot, so a second operation made before the first is read back overwrites its
  // kind.
  state.pending = pending;
  return NavigatorOperation{new_nav_id(), std::string(name), std::move(arguments)};
}

NavigatorOperation push_nav_op(NavigatorState& state, std::string_view name, json::Value arguments,
                               PendingResult pending) {
  // The step counts when the operation is made, whatever its outcome; the limit is not checked
  // here.
  ++state.steps_used;
  return make_nav_op(state, name, std::move(arguments), pending);
}

std::string summarize_search_outcome(const NavigatorState& state, const std::string& answer) {
  std::string out = answer + "\n\n[Explored " + std::to_string(state.steps_used) +
                    " steps, reviewed " + std::to_string(state.reviews.size()) + " image(s)";
  // With no reviews the text ends "reviewed 0 image(s)]"; otherwise a colon and one line per
  // review come before the bracket.
  if (!state.reviews.empty()) {
    out += ":";
    for (const ImageReview& review : state.reviews) {
      out += "\n" + review.seriesId + " image " + text::format_js_number(review.image) + ": " +
             review.summary;
    }
  }
  return out + "]";
}

}  // namespace lumivane::core::assistant
