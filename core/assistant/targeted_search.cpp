/*
 * Drives the image search one viewer operation at a time, with all progress kept in the caller's
 * NavigatorState between calls. A call first settles the outcome of the operation handed out
 * before, then gives out waiting marks, then lets the triage phase act, then runs the step loop,
 * and writes the answer once a stop reason is set. state.pending records how the next outcome is
 * to be read, so the caller has to bring back each operation's outcome before another one is
 * handed out.
 */
#include "core/assistant/targeted_search.h"

#include "core/ai/json_access.h"
#include "core/assistant/image_review.h"
#include "core/assistant/search_answer.h"
#include "core/assistant/search_step.h"
#include "core/assistant/search_triage.h"
#include "protocol/json/json.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

namespace {

using Stepped = std::expected<SearchStep, AiError>;

constexpr std::size_t kLoggedErrorUnits = 200;

// Review summaries in the action log are cut to the same length as error texts.
std::string cut(std::string_view text) {
  return std::string(text::truncate_utf16_units(text, kLoggedErrorUnits));
}

struct Capture {
  std::string capture_id;
  std::string data;
  ViewerView view;
};

// Accepts a PNG with string id and data and a view that summarize_viewer_view can read. None here
// ends the whole search with kUnreadableCaptureText, unlike a capture operation that failed, which
// is just logged.
std::optional<Capture> read_capture(const json::Value& result) {
  const std::string* id = ai::string_member(result, "captureId");
  const json::Value* image = ai::member(result, "image");
  const std::string* data = ai::as_string(ai::member(image, "data"));
  const json::Value* view = ai::member(result, "view");
  if (id == nullptr || ai::as_object(image) == nullptr ||
      !ai::is_text(ai::member(image, "mimeType"), "image/png") || data == nullptr ||
      view == nullptr)
    return std::nullopt;
  std::optional<ViewerView> read = summarize_viewer_view(*view);
  if (!read) return std::nullopt;
  return Capture{*id, *data, std::move(*read)};
}

// A result that is no readable view is logged as "ok" and leaves the old view standing. A view
// without an image does replace the old one, and the step loop then stops as stuck.
void read_move(NavigatorState& state, const NavigatorOperation& operation,
               const OperationOutcome& outcome) {
  std::string result = "ok";
  if (outcome.result) {
    if (std::optional<ViewerView> view = summarize_viewer_view(*outcome.result)) {
      if (view->image) {
        result = "now at image " + text::format_js_number(view->image->slice) + " of " +
                 text::format_js_number(view->image->count);
      }
      // Moved last, because the log text above still reads the image from it.
      state.view = std::move(*view);
    }
  }
  state.action_log.push_back({operation_text(operation), std::move(result)});
}

// Reads what the operation handed out last came to; fails the search only for an
// unreadable capture, a failed review or a stop during the triage decision.
core::runtime::Task<std::expected<void, AiError>> read_outcome(const SearchInputs& inputs,
                                                               NavigatorState& state,
                                                               PreviousStep previous,
                                                               PendingResult pending) {
  const NavigatorOperation& operation = previous.operation;
  const OperationOutcome& outcome = previous.outcome;
  // A failed operation does not fail the search: it goes into the action log and the search
  // carries on. A failed capture also logs the review that did not happen, and a failed overview
  // marks the triage as failed.
  if (outcome.error || !outcome.result) {
    state.action_log.push_back(
        {operation_text(operation), "failed: " + cut(outcome.error.value_or(std::string()))});
    if (pending == PendingResult::capture)
      state.action_log.push_back({"review", "skipped, capture failed"});
    if (pending == PendingResult::overview && state.triage)
      state.triage->status = TriageResult::Status::failed;
    co_return std::expected<void, AiError>{};
  }
  switch (pending) {
    case PendingResult::overview: {
      auto reading = read_triage_overview(inputs, state, *outcome.result);
      auto read = co_await reading;
      co_return read;
    }
    case PendingResult::mark:
      state.action_log.push_back({operation_text(operation), "mark placed"});
      break;
    case PendingResult::move:
      read_move(state, operation, outcome);
      break;
    case PendingResult::capture: {
      std::optional<Capture> capture = read_capture(*outcome.result);
      if (!capture)
        co_return std::unexpected(
            AiError{core::FailureKind::invalid_data, std::string(kUnreadableCaptureText)});
      // The state takes over the captured view before the review runs, since the review is handed
      // this same state.
      state.view = std::move(capture->view);
      auto reviewing = review_search_image(inputs, state, std::move(capture->capture_id),
                                           std::move(capture->data));
      auto reviewed = co_await reviewing;
      if (!reviewed) co_return reviewed;
      // Relies on a successful review having added its entry at the end of state.reviews.
      const ImageReview& review = state.reviews.back();
      state.action_log.push_back(
          {"review current image",
           "relevance " + text::format_js_fixed(review.relevance, 2) + ": " + cut(review.summary)});
      break;
    }
    case PendingResult::none:
      break;
  }
  co_return std::expected<void, AiError>{};
}

// Expects at least one waiting mark. The mark is removed before it is handed out, so one that
// fails is logged and not tried again.
NavigatorOperation next_mark(NavigatorState& state) {
  json::Value mark = std::move(state.last_marks.front());
  state.last_marks.erase(state.last_marks.begin());
  json::Object arguments;
  arguments.insert_or_assign("captureId", json::Value(state.last_capture_id));
  if (mark.kind() == json::Value::Kind::object)
    for (const json::Member& m : mark.as_object()) arguments.insert_or_assign(m.key, m.value);
  state.pending = PendingResult::mark;
  return NavigatorOperation{new_nav_id(), "create_viewer_annotation",
                            json::Value(std::move(arguments))};
}

}  // namespace

std::string operation_text(const NavigatorOperation& operation) {
  return operation.name + " " + json::to_json(operation.arguments);
}

core::runtime::Task<Stepped> run_targeted_search(const SearchInputs& inputs, NavigatorState& state,
                                                 std::optional<PreviousStep> previous) {
  if (previous) {
    // Copied before it is cleared, because read_outcome needs the old kind while the state must
    // already be free for a new one.
    const PendingResult pending = state.pending;
    state.pending = PendingResult::none;
    auto reading = read_outcome(inputs, state, std::move(*previous), pending);
    auto read = co_await reading;
    if (!read) co_return std::unexpected(std::move(read.error()));
  }
  // Also covers a call without a previous step, where the block above did not run.
  state.pending = PendingResult::none;

  // Comes before the stop reason is looked at, so marks still waiting are placed, one per call,
  // even when the search has already decided to stop.
  if (!state.last_marks.empty()) co_return next_mark(state);

  if (state.stop_reason == StopReason::unset && inputs.decider->supports_images()) {
    auto triaging = triage_phase(inputs, state);
    auto triaged = co_await triaging;
    if (!triaged) co_return std::unexpected(std::move(triaged.error()));
    // No operation here means that the triage has nothing to hand out, and control passes to the
    // step loop.
    if (*triaged) co_return std::move(**triaged);
  }

  // A pass hands out an operation, sets a stop reason or goes round again. When decide_search_step
  // gives no operation it has to have used a step or set a stop reason, or the loop would not end.
  // A missing image is tested before the budget, so a search with neither image nor steps left
  // ends as stuck.
  while (state.stop_reason == StopReason::unset) {
    if (inputs.stopped()) co_return std::unexpected(AiError::stopped());
    if (!state.view.image || state.view.screen != "viewer") {
      state.stop_reason = StopReason::stuck;
    } else if (state.steps_used < state.step_limit) {
      auto deciding = decide_search_step(inputs, state, *state.view.image);
      auto decided = co_await deciding;
      if (!decided) co_return std::unexpected(std::move(decided.error()));
      if (*decided) co_return std::move(**decided);
    } else {
      state.stop_reason = StopReason::budget;
    }
  }

  auto answering = write_search_answer(inputs, state);
  auto answered = co_await answering;
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  co_return std::move(*answered);
}

}  // namespace lumivane::core::assistant
