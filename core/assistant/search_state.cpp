/*
 * Prepares what the targeted search shows the decisions model at each step: the state of the
 * search as JSON, the images it may jump to and the window presets it may pick. All of it is
 * computed from NavigatorState and the current image without changing either. Reviews count for an
 * image only within the active series, since image numbers repeat from one series to the next.
 */
#include "core/assistant/search_state.h"

#include <algorithm>
#include <cmath>

#include "core/assistant/message_numbers.h"
#include "core/assistant/view_descriptions.h"
#include "protocol/json/js_string.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

namespace {

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
double round_half_up(double x) {
  return std::floor(x + 0.5);
}

json::Value finding_texts(const std::vector<ImageFinding>& findings) {
  json::Array out;
  for (const ImageFinding& f : findings) {
    out.emplace_back(f.description + " (" + f.location + "; " + f.confidence + " confidence)");
  }
  return json::Value(std::move(out));
}

// The member name read as an unsigned decimal integer, 0 when it does not read as one.
std::uint64_t name_order(const std::string& name) {
  // Nineteen digits always fit in 64 unsigned bits, while twenty may overflow.
  if (name.empty() || name.size() > 19) return 0;
  std::uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

}  // namespace

// The window isn't compared, so an image reviewed under one window counts as reviewed under
// another.
bool current_image_reviewed(const NavigatorState& state, const ViewImage& current) {
  if (!state.view.activeSeriesId) return false;
  return std::any_of(state.reviews.begin(), state.reviews.end(), [&](const ImageReview& r) {
    return r.seriesId == *state.view.activeSeriesId && r.image == current.slice;
  });
}

json::Value build_search_state(const NavigatorState& state, const ViewImage& current) {
  json::Object position;
  position.insert_or_assign("series", state.view.activeSeriesId
                                          ? json::Value(*state.view.activeSeriesId)
                                          : json::Value());
  position.insert_or_assign("image", json::js_number_value(current.slice));
  position.insert_or_assign("of", json::js_number_value(current.count));
  position.insert_or_assign("window", json::Value(format_window_text(current)));
  position.insert_or_assign("current_image_reviewed",
                            json::Value(current_image_reviewed(state, current)));

  json::Array reviews;
  for (const ImageReview& r : state.reviews) {
    json::Object entry = review_record(r, true);
    entry.insert_or_assign("findings", finding_texts(r.findings));
    entry.insert_or_assign("suggested_next", json::Value(r.next));
    reviews.emplace_back(std::move(entry));
  }

  json::Array recent;
  // The sizes are unsigned; without the test a short log would wrap to a huge start index.
  const std::size_t from = state.action_log.size() > kRecentSearchActions
                               ? state.action_log.size() - kRecentSearchActions
                               : 0;
  for (std::size_t i = from; i < state.action_log.size(); ++i) {
    json::Object entry;
    entry.insert_or_assign("action", json::Value(state.action_log[i].action));
    entry.insert_or_assign("result", json::Value(state.action_log[i].result));
    recent.emplace_back(std::move(entry));
  }

  json::Object budget;
  // Converted to signed before subtracting, so a count past its limit reads as negative instead of
  // wrapping.
  budget.insert_or_assign(
      "actions_left", json::Value(std::int64_t(state.step_limit) - std::int64_t(state.steps_used)));
  budget.insert_or_assign("reviews_left", json::Value(std::int64_t(state.review_limit) -
                                                      std::int64_t(state.reviews.size())));

  json::Object out;
  out.insert_or_assign("goal", json::Value(state.goal));
  out.insert_or_assign("viewer", navigator_view_json(state.view));
  out.insert_or_assign("position", json::Value(std::move(position)));
  out.insert_or_assign("reviews", json::Value(std::move(reviews)));
  out.insert_or_assign("recent_actions", json::Value(std::move(recent)));
  out.insert_or_assign("budget", json::Value(std::move(budget)));
  return json::Value(std::move(out));
}

// Gathers candidate images, drops the current one and those outside the stack, sorts and caps the
// rest, then labels each under its number as the key. A stack of one image, or of none, gives an
// empty object.
json::Object list_search_step_options(const NavigatorState& state, const ViewImage& current) {
  const double c = current.slice;
  const double d = current.count;
  const std::optional<std::string>& active = state.view.activeSeriesId;

  std::vector<double> reviewed;
  if (active) {
    for (const ImageReview& r : state.reviews)
      if (r.seriesId == *active) reviewed.push_back(r.image);
  }
  std::vector<double> suggested;
  // Numbers in the last review's advice refer to its own series, so they are ignored once another
  // series is active.
  if (!state.reviews.empty() && active && state.reviews.back().seriesId == *active) {
    for (double n : find_message_numbers(state.reviews.back().next)) {
      if (n <= d && std::find(suggested.begin(), suggested.end(), n) == suggested.end())
        suggested.push_back(n);
    }
  }

  std::vector<double> candidates;
  auto add = [&](double x) {
    if (std::find(candidates.begin(), candidates.end(), x) == candidates.end())
      candidates.push_back(x);
  };
  add(1);
  if (d != 1) add(d);
  for (double n : suggested) add(n);
  // Doubling distances offer both fine and coarse moves: from image 20 they reach 19 and 21, and
  // as far as 4 and 36.
  for (double s : {1.0, 2.0, 4.0, 8.0, 16.0}) {
    add(c - s);
    add(c + s);
  }
  // Adds the middles of up to eight equal parts, so distant regions stay reachable. With 40 images
  // each part is 5 long, giving 3, 8, 13 and so on to 38; with 3 images it gives 1, 2 and 3.
  const double spread = std::min(d, 8.0);
  for (double g = 0; g < spread; ++g) add(round_half_up((g + 0.5) * d / spread));

  std::vector<double> kept;
  for (double x : candidates)
    if (x != c && x >= 1 && x <= d) kept.push_back(x);
  std::sort(kept.begin(), kept.end());
  if (kept.size() > kMaxStepOptions) kept.resize(kMaxStepOptions);

  std::vector<std::pair<std::string, std::string>> members;
  for (double x : kept) {
    // The half places the image at the middle of its share of the stack: image 10 of 40 is 100 *
    // 9.5 / 40 = 23.75, shown as 24%.
    std::string label = "image " + text::format_js_number(x) + " of " + text::format_js_number(d) +
                        " · " + text::format_js_number(round_half_up(100 * (x - 0.5) / d)) +
                        "% through the stack · ";
    label += c > x ? text::format_js_number(c - x) + " back"
                   : text::format_js_number(x - c) + " forward";
    if (std::find(suggested.begin(), suggested.end(), x) != suggested.end())
      label += " · suggested by the last review";
    if (std::find(reviewed.begin(), reviewed.end(), x) != reviewed.end())
      label += " · already reviewed";
    members.emplace_back(text::format_js_number(x), std::move(label));
  }
  // Compares names as numbers, since as text "10" would come before "2". Names that aren't whole
  // numbers count as 0, so they come first and keep their order.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return name_order(a.first) < name_order(b.first);
  });
  json::Object out;
  for (auto& [name, label] : members) out.insert_or_assign(name, json::Value(std::move(label)));
  return out;
}

std::vector<std::string_view> list_search_window_presets(const ViewerView& view) {
  return list_display_presets(active_series_modality(view) == "CT");
}

}  // namespace lumivane::core::assistant
