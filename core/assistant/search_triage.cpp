/*
 * Finds the images worth reviewing from one look at thumbnails, before the search goes on step by
 * step. triage_phase hands out at most one operation per call and keeps its place in state.triage:
 * it may first change the window, then asks for an overview, then visits the picked images. The
 * overview's result goes to read_triage_overview, which has to run before the next triage_phase
 * call, because it fills in the picks that the visits use up. When the picks or a budget run out,
 * the triage ends as answered or failed; failed leaves the search to the step loop.
 */
#include "core/assistant/search_triage.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/ai/json_access.h"
#include "core/assistant/router_catalogue.h"
#include "core/assistant/search_state.h"
#include "core/assistant/view_descriptions.h"
#include "protocol/json/js_string.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

namespace {

constexpr std::string_view kWindowInstructions =
    "Which display window best shows the tissue the goal concerns? Keep the current window when "
    "it already suits the goal.";
// The word none is also a choice name in overview_frame_choices and is filtered out by that name
// in keep_present_triage_labels; the three have to agree.
constexpr std::string_view kBestImageInstructions =
    "Which image shows best what the goal asks to find, check or locate? Prefer the image where "
    "it is most clearly and most largely visible. Choose none only if no image is relevant.";
constexpr std::string_view kPresentInstructions =
    "At least one of these images shows what the goal asks to find.";
// The first two limits are inclusive: a relevance of exactly 0.5 counts as found, and a confidence
// of exactly 0.4 is enough to change the window. The last is exclusive: a label at 0.005 is
// dropped.
constexpr double kRelevantReview = 0.5;
constexpr double kWindowConfidence = 0.4;
constexpr double kKeptProbability = 0.005;

using Found = std::expected<std::optional<NavigatorOperation>, AiError>;

json::Value modality_value(const ViewerView& view) {
  std::optional<std::string> modality = active_series_modality(view);
  return modality ? json::Value(*modality) : json::Value();
}

std::string preset_label(std::string_view name) {
  for (const TableChoice& preset : catalogue::display_presets())
    if (preset.name == name) return std::string(preset.description);
  return {};
}

// The question whether another window would show the goal's tissue better; the chosen
// preset when the answer is sure enough.
core::runtime::Task<std::expected<std::optional<std::string>, AiError>> choose_window(
    const SearchInputs& inputs, const NavigatorState& state, const ViewImage& current,
    const std::vector<std::string_view>& presets) {
  ChoiceList choices;
  choices.add("keep", "Keep the current window.");
  for (std::string_view name : presets) choices.add(std::string(name), preset_label(name));
  json::Object context;
  context.insert_or_assign("goal", json::Value(state.goal));
  context.insert_or_assign("modality", modality_value(state.view));
  context.insert_or_assign("current_window", json::Value(format_window_text(current)));
  std::vector<ai::DecisionQuestion> questions{
      choice_question("window", json::Value(std::string(kWindowInstructions)), choices)};
  auto deciding = inputs.decider->decide(json::Value(std::move(context)), std::move(questions), {},
                                         inputs.stop);
  auto decided = co_await deciding;
  if (!decided) {
    if (inputs.ended_by_stop(decided.error())) co_return std::unexpected(AiError::stopped());
    // Only a stop is passed on as an error. After another failure the window stays as it is and
    // the triage goes on to the overview.
    co_return std::nullopt;
  }
  const std::vector<std::string> names = choices.names();
  auto answer = parse_decision_answer(decided->answers, "window", names);
  if (!answer || answer->choice == "keep" || answer->confidence < kWindowConfidence)
    co_return std::nullopt;
  co_return answer->choice;
}

json::Value overview_arguments(double series_images) {
  json::Object arguments;
  arguments.insert_or_assign("count",
                             json::js_number_value(std::min(series_images, kMaxOverviewImages)));
  arguments.insert_or_assign("size", json::Value(std::uint64_t(256)));
  arguments.insert_or_assign("window", json::Value());
  return json::Value(std::move(arguments));
}

json::Value slice_arguments(double image) {
  json::Object arguments;
  arguments.insert_or_assign("slice", json::js_number_value(image));
  return json::Value(std::move(arguments));
}

// Ends the visits: done when some review found the goal, else over to the step loop.
void conclude(NavigatorState& state) {
  // All reviews in the state count here, not only those of picked images. Without any review the
  // status becomes failed, which is no error: triage_phase then returns no operation.
  const bool relevant =
      std::any_of(state.reviews.begin(), state.reviews.end(),
                  [](const ImageReview& r) { return r.relevance >= kRelevantReview; });
  if (relevant) {
    state.triage->status = TriageResult::Status::answered;
    state.stop_reason = StopReason::done;
  } else {
    state.triage->status = TriageResult::Status::failed;
  }
}

// A pick takes two calls: one moves the viewer there, the next finds it on screen and captures it.
// With picks 12 and 30 and image 5 shown, the calls give move to 12, capture, move to 30, capture.
// If the viewer still shows 5 after the first move, 12 is dropped and the same call moves on to
// 30. state.triage must be set.
std::optional<NavigatorOperation> visit(NavigatorState& state, const ViewImage& current) {
  TriageResult& triage = *state.triage;
  for (;;) {
    // Checked again after each dropped pick, so the loop ends at the latest when the picks run
    // out.
    if (triage.picks.empty() || state.reviews.size() >= state.review_limit ||
        state.steps_used >= state.step_limit) {
      conclude(state);
      return std::nullopt;
    }
    const double pick = triage.picks.front();
    if (pick != current.slice) {
      // The last visit went to this pick and the viewer is still elsewhere: asking again
      // would only spend the steps on it.
      if (triage.visiting == pick) {
        triage.picks.erase(triage.picks.begin());
        triage.visiting.reset();
        continue;
      }
      triage.visiting = pick;
      return push_nav_op(state, "navigate_viewer_slice", slice_arguments(pick),
                         PendingResult::move);
    }
    // The pick is removed before its capture is handed out; left in place, it would be captured
    // again on the next call.
    triage.picks.erase(triage.picks.begin());
    triage.visiting.reset();
    return push_nav_op(state, "capture_viewport", json::Value(json::Object{}),
                       PendingResult::capture);
  }
}

std::string probability_text(std::optional<double> p, std::string_view absent) {
  return p ? text::format_js_fixed(*p, 2) : std::string(absent);
}

// Converting a double outside the range of uint32 is undefined, so the value is clamped first.
// Written as a negated test, the first check also turns NaN into 0.
std::uint32_t event_image(double image) {
  if (!(image > 0)) return 0;
  if (image >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(image);
}

bool is_whole_positive(const json::Value* v) {
  if (v == nullptr || !v->is_number()) return false;
  const double x = v->to_f64();
  return x > 0 && std::floor(x) == x;
}

double number_of_name(const std::string& name) {
  double v = std::nan("");
  const char* end = name.data() + name.size();
  auto [ptr, ec] = std::from_chars(name.data(), end, v);
  return ec == std::errc() && ptr == end ? v : std::nan("");
}

}  // namespace

// One unusable frame rejects the whole list, so a result never has gaps. An empty list gives an
// empty result, which read_overview rules out beforehand.
std::optional<std::vector<OverviewFrame>> read_overview_frames(const json::Array& frames) {
  std::vector<OverviewFrame> out;
  for (const json::Value& frame : frames) {
    if (frame.kind() != json::Value::Kind::object) return std::nullopt;
    const json::Value* slice = ai::member(frame, "slice");
    const std::string* data = ai::string_member(frame, "data");
    if (!is_whole_positive(slice) || data == nullptr) return std::nullopt;
    out.push_back({slice->to_f64(), *data});
  }
  return out;
}

// The data has to be base64 JPEG already; only the prefix is put in front. Each label carries the
// same number as the choice name in overview_frame_choices, which ties an answer to its picture
// and lets number_of_name turn it back into an image.
std::vector<ai::DecisionImage> label_overview_frames(const std::vector<OverviewFrame>& frames,
                                                     double total) {
  std::vector<ai::DecisionImage> out;
  for (const OverviewFrame& f : frames) {
    out.push_back(
        {"Image " + text::format_js_number(f.image) + " of " + text::format_js_number(total) + ":",
         "data:image/jpeg;base64," + f.data});
  }
  return out;
}

ChoiceList overview_frame_choices(const std::vector<OverviewFrame>& frames, double total) {
  ChoiceList choices;
  for (const OverviewFrame& f : frames) {
    const std::string n = text::format_js_number(f.image);
    choices.add(n, "image " + n + " of " + text::format_js_number(total));
  }
  choices.add("none", "No image shows anything relevant to the goal.");
  return choices;
}

// A distribution of 12 at 0.6, 30 at 0.004 and none at 0.3 leaves only image 12. The order of the
// distribution is kept.
std::vector<TriageCandidate> keep_present_triage_labels(
    const std::vector<std::pair<std::string, double>>& distribution) {
  std::vector<TriageCandidate> out;
  for (const auto& [name, p] : distribution) {
    if (name == "none" || !(p > kKeptProbability)) continue;
    out.push_back({number_of_name(name), p});
  }
  return out;
}

// A twentieth of the series, halves rounded up, but at least 2: 300 images give 15, 50 give 3 and
// 20 give 2. The minimum keeps two neighbouring images from both being picked.
double triage_spacing(double total) {
  return std::max(2.0, std::floor(total / 20 + 0.5));
}

// Takes the most probable image first and skips those closer than spacing to one already taken.
// With spacing 15 and images 100, 110 and 115 in falling probability, 100 is taken, 110 is skipped
// and 115 is taken, because its distance is exactly 15. Equal probabilities keep their incoming
// order. A count of zero or less gives no picks.
std::vector<double> choose_triage_picks(std::vector<TriageCandidate> candidates, double spacing,
                                        std::int64_t count) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.probability > b.probability; });
  std::vector<double> picks;
  const std::int64_t wanted = std::min<std::int64_t>(std::int64_t(kMaxTriagePicks), count);
  for (const TriageCandidate& c : candidates) {
    if (std::int64_t(picks.size()) >= wanted) break;
    const bool near = std::any_of(picks.begin(), picks.end(),
                                  [&](double p) { return std::fabs(p - c.image) < spacing; });
    if (!near) picks.push_back(c.image);
  }
  return picks;
}

// An empty result means that the triage has no operation to give. When no image is open this
// returns before state.triage is created, so the triage can still start on a later call.
core::runtime::Task<Found> triage_phase(const SearchInputs& inputs, NavigatorState& state) {
  if (!state.view.image || state.view.screen != "viewer") co_return std::nullopt;
  const ViewImage current = *state.view.image;
  const double series_images = current.slicesPerPhase.value_or(current.count);

  if (!state.triage) {
    // Created before the window question, which is therefore asked at most once per triage, even
    // if it fails.
    state.triage.emplace();
    if (series_images < 2) {
      state.triage->status = TriageResult::Status::failed;
      co_return std::nullopt;
    }
    const std::vector<std::string_view> presets = list_search_window_presets(state.view);
    if (presets.size() >= 3) {
      auto choosing = choose_window(inputs, state, current, presets);
      auto chosen = co_await choosing;
      if (!chosen) co_return std::unexpected(std::move(chosen.error()));
      if (*chosen) {
        json::Object arguments;
        arguments.insert_or_assign("preset", json::Value(**chosen));
        // The status is not advanced here, so the overview is left to the next call and is
        // requested only after the window change.
        co_return push_nav_op(state, "apply_viewer_preset", json::Value(std::move(arguments)),
                              PendingResult::move);
      }
    }
  }
  switch (state.triage->status) {
    case TriageResult::Status::pending:
      state.triage->status = TriageResult::Status::picking;
      co_return push_nav_op(state, "capture_series_overview", overview_arguments(series_images),
                            PendingResult::overview);
    case TriageResult::Status::picking:
      co_return visit(state, current);
    case TriageResult::Status::answered:
    case TriageResult::Status::failed:
      break;
  }
  co_return std::nullopt;
}

namespace {

// An overview as the viewer answers it: its frames, the view it was taken in and the
// window it shows.
struct OverviewReading {
  std::vector<OverviewFrame> frames;
  ViewerView view;
  double width = 0;
  double center = 0;
};

std::optional<OverviewReading> read_overview(const json::Value& result) {
  if (result.kind() != json::Value::Kind::object) return std::nullopt;
  const json::Array* frame_list = ai::array_member(result, "frames");
  const json::Value* window = ai::member(result, "window");
  const json::Value* width = ai::member(window, "width");
  const json::Value* center = ai::member(window, "center");
  const json::Value* view_value = ai::member(result, "view");
  std::optional<std::vector<OverviewFrame>> frames;
  // 1 to 128 frames are read; with none or 129, frames stays unset and the overview is rejected
  // below.
  if (frame_list != nullptr && !frame_list->empty() && frame_list->size() <= 128)
    frames = read_overview_frames(*frame_list);
  std::optional<ViewerView> view = view_value ? summarize_viewer_view(*view_value) : std::nullopt;
  if (!frames || ai::as_object(window) == nullptr || width == nullptr || !width->is_number() ||
      center == nullptr || !center->is_number() || !view)
    return std::nullopt;
  return OverviewReading{std::move(*frames), std::move(*view), width->to_f64(), center->to_f64()};
}

// What the service judges the thumbnails against.
json::Value triage_context(const NavigatorState& state, const OverviewReading& overview) {
  json::Object context;
  context.insert_or_assign("goal", json::Value(state.goal));
  context.insert_or_assign("modality", modality_value(state.view));
  context.insert_or_assign("series", state.view.activeSeriesId
                                         ? json::Value(*state.view.activeSeriesId)
                                         : json::Value());
  // Taken from the overview's own result rather than from the current image, so it fits the
  // thumbnails: width 400 and center 40 are sent as "400 / 40".
  context.insert_or_assign("window", json::Value(text::format_js_number(overview.width) + " / " +
                                                 text::format_js_number(overview.center)));
  context.insert_or_assign(
      "note", json::Value("The images are thumbnails of " + std::to_string(overview.frames.size()) +
                          " evenly spaced positions through the series, in "
                          "order, each preceded by its label."));
  return json::Value(std::move(context));
}

// Keeps the images the answer picks for review, and tells the log and the user.
void take_triage_picks(const SearchInputs& inputs, NavigatorState& state, std::size_t frames,
                       double total, const ChoiceAnswer& best, const ai::Decision& decided) {
  TriageResult& triage = *state.triage;
  const std::optional<double> present = read_predicate_probability(decided.answers, "present");
  std::vector<TriageCandidate> candidates = keep_present_triage_labels(best.distribution);
  std::optional<double> top;
  // Has to run before the candidates are moved into choose_triage_picks. Without candidates top
  // stays empty, and the log shows undefined for it.
  for (const TriageCandidate& c : candidates)
    top = std::max(top.value_or(c.probability), c.probability);
  // Signed, because more reviews than the limit would wrap around in unsigned arithmetic; a
  // negative room simply gives no picks.
  const std::int64_t room = std::int64_t(state.review_limit) - std::int64_t(state.reviews.size());
  triage.frames = frames;
  triage.present = present;
  triage.picks = choose_triage_picks(std::move(candidates), triage_spacing(total), room);
  triage.status = TriageResult::Status::picking;

  std::string picked;
  std::vector<std::uint32_t> event_picks;
  for (double p : triage.picks) {
    picked += (picked.empty() ? "" : ", ") + text::format_js_number(p);
    event_picks.push_back(event_image(p));
  }
  state.action_log.push_back({"looked over " + std::to_string(frames) + " thumbnails",
                              "best " + picked + " (p=" + probability_text(top, "undefined") +
                                  ", present " + probability_text(present, "?") + ") in " +
                                  std::to_string(decided.elapsed_ms) + " ms"});
  inputs.emit(events::chat_event::Triage{std::uint32_t(frames), std::move(event_picks), present,
                                         decided.elapsed_ms});
}

}  // namespace

core::runtime::Task<std::expected<void, AiError>> read_triage_overview(const SearchInputs& inputs,
                                                                       NavigatorState& state,
                                                                       json::Value result) {
  if (!state.triage) state.triage.emplace();
  TriageResult& triage = *state.triage;
  std::optional<OverviewReading> overview = read_overview(result);
  if (!overview) {
    state.action_log.push_back({"overview", "unreadable, stepping instead"});
    triage.status = TriageResult::Status::failed;
    co_return std::expected<void, AiError>{};
  }
  // The new view is stored first, because triage_context reads the modality and the series from
  // state.view.
  state.view = std::move(overview->view);
  const std::vector<OverviewFrame>& frames = overview->frames;
  // The fallback is the number of the last frame; back() is valid since read_overview refuses an
  // empty list.
  const double total = state.view.image ? state.view.image->count : frames.back().image;

  const ChoiceList choices = overview_frame_choices(frames, total);
  std::vector<ai::DecisionQuestion> questions{
      choice_question("best_image", json::Value(std::string(kBestImageInstructions)), choices),
      predicate_question("present", std::string(kPresentInstructions))};
  auto deciding = inputs.decider->decide(triage_context(state, *overview), std::move(questions),
                                         label_overview_frames(frames, total), inputs.stop);
  auto decided = co_await deciding;
  std::optional<ChoiceAnswer> best;
  if (decided) {
    if (auto read = parse_decision_answer(decided->answers, "best_image", choices.names()))
      best = *read;
  }
  if (!best) {
    // A stop ends the search, also when an answer came but could not be read; any other failure
    // falls back to stepping.
    if ((!decided && decided.error().kind == core::FailureKind::stopped) || inputs.stopped())
      co_return std::unexpected(AiError::stopped());
    state.action_log.push_back({"overview", "triage failed, stepping instead"});
    triage.status = TriageResult::Status::failed;
    co_return std::expected<void, AiError>{};
  }
  // best is only set when the call succeeded, so decided holds a value here.
  take_triage_picks(inputs, state, frames.size(), total, *best, *decided);
  co_return std::expected<void, AiError>{};
}

}  // namespace lumivane::core::assistant
