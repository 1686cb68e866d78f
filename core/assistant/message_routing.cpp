/*
 * Tries to settle a chat message before the general loop, starting with what costs least: local
 * phrase matching, then a decision based on the current view. The outcome is one viewer operation
 * run here, a stepped search, or a hand-over to the loop. Viewer calls go through `run_blocking`
 * and are awaited before the next step. A settled message is recorded in the conversation before
 * "done" is emitted, while a hand-over leaves both undone and can pass an attachment along through
 * the lent routing state.
 */
#include "core/assistant/message_routing.h"

#include "core/assistant/chat_turn.h"
#include "core/assistant/intent_router.h"
#include "core/assistant/operation_answers.h"
#include "core/assistant/phrase_patterns.h"
#include "core/assistant/targeted_search.h"
#include "core/assistant/tool_output.h"
#include "core/assistant/tool_progress.h"
#include "core/assistant/tool_runner.h"

namespace lumivane::core::assistant {

namespace {

void emit(const TurnContext& context, const events::ChatEvent& event) {
  if (context.event_sink) context.event_sink(event);
}

// An empty flag counts as not stopped.
bool is_stopped(const core::runtime::StopFlag& stop) {
  return stop && stop->load();
}

// Steps the targeted search until it answers, running each operation it hands out with
// the "tool" events the user sees; records the answer with what the search went through.
core::runtime::Task<std::expected<Routed, AiError>> run_search(RoutingState& state,
                                                               const TurnContext& context,
                                                               Conversation& conversation,
                                                               core::runtime::StopFlag stop,
                                                               std::string goal, ViewerView view) {
  NavigatorState search = new_navigator_session(std::move(goal), std::move(view), context.limits);
  const SearchInputs inputs{context.decider, context.model_client, context.model_id,
                            context.event_sink, stop};
  OperationRunner runner{*context.viewer_executor, context.event_sink, stop, state.last_operation};
  // Empty on the first call, when no operation has run yet.
  std::optional<PreviousStep> previous;
  for (;;) {
    // Moving from an optional does not empty it, so the assignment at the end of the loop is what
    // gives the next call a fresh step.
    auto stepping = run_targeted_search(inputs, search, std::move(previous));
    auto stepped = co_await stepping;
    if (!stepped) co_return std::unexpected(std::move(stepped.error()));
    if (const std::string* answer = std::get_if<std::string>(&*stepped)) {
      // The conversation gets the answer together with the steps and reviews behind it, so later
      // turns can see what was looked at.
      record_chat_message(conversation, state.message, summarize_search_outcome(search, *answer),
                          state.last_operation);
      emit(context, events::chat_event::Done{});
      co_return Routed::settled;
    }
    NavigatorOperation operation = std::get<NavigatorOperation>(std::move(*stepped));
    // The lambda holds references to locals of this coroutine, so it must be awaited before
    // `operation` is moved or the loop goes round.
    auto running =
        core::runtime::run_blocking([&] { return run_tool_with_progress(runner, operation); });
    auto ran = co_await running;
    // Two layers of failure: the outer one carries only text and is wrapped as internal, the inner
    // one is already an `AiError` and passes unchanged.
    if (!ran) co_return std::unexpected(AiError{core::FailureKind::internal, ran.error()});
    if (!ran->has_value()) co_return std::unexpected(std::move(ran->error()));
    previous = PreviousStep{std::move(operation), std::move(**ran)};
  }
}

// The view the router reads: the one the message came with, or the viewer's own state.
// None when the viewer cannot tell, or its state does not read as a view.
core::runtime::Task<std::expected<std::optional<ViewerView>, AiError>> read_current_view(
    const RoutingState& state, const TurnContext& context, core::runtime::StopFlag stop) {
  // A view sent with the request wins, and the viewer is then not asked.
  std::optional<json::Value> view = state.view;
  if (!view) {
    auto asking = core::runtime::run_blocking([&] {
      return run_viewer_tool(*context.viewer_executor, "get_viewer_state",
                             json::Value(json::Object{}), stop);
    });
    auto asked = co_await asking;
    if (!asked) co_return std::unexpected(AiError{core::FailureKind::internal, asked.error()});
    if (asked->has_value()) {
      // The flag is tested as well as the kind, so a failure of another kind that arrives after a
      // stop still ends the turn.
      view = std::move(**asked);
    } else if (asked->error().kind == core::FailureKind::stopped || is_stopped(stop)) {
      co_return std::unexpected(std::move(asked->error()));
    }
    // Any other failure is the viewer's answer: no view.
  }
  co_return view ? summarize_viewer_view(*view) : std::nullopt;
}

// A description goes on to the general loop with the capture attached to the message.
void attach_capture(RoutingState& state, const OperationOutcome& outcome) {
  // Without a result, readable content or an image part, the state stays as it was and the loop
  // runs without a picture. Attachment and suffix are set together, so the text does not announce
  // an image that is absent. Only the first image is used.
  if (!outcome.result) return;
  auto parts = viewer_output_to_content("capture_viewport", *outcome.result);
  if (!parts) return;
  for (const ToolContent& part : *parts) {
    if (const ToolImage* image = std::get_if<ToolImage>(&part)) {
      state.attachment = "data:image/png;base64," + image->data;
      state.attachment_suffix = std::string(kDescribeSuffix);
      return;
    }
  }
}

}  // namespace

core::runtime::Task<std::expected<Routed, AiError>> route_chat_message(
    RoutingState& state, const TurnContext& context, Conversation& conversation,
    core::runtime::StopFlag stop) {
  // Dictation is tried first, so a message that fits both patterns counts as dictation.
  std::optional<NavigatorOperation> operation = match_report_dictation(state.message);
  if (!operation) operation = match_repeat_request(state.message, state.last_operation);
  std::optional<NavigatorRoute> route;
  if (operation) {
    // A local match involves no decision, hence full confidence and zero latency. `route` stays
    // empty, which later marks this path.
    emit(context, events::chat_event::Route{events::ChatRoute::action, 1.0, 0});
  } else {
    // Checked before the view is read, so that no viewer call is spent on a decision that cannot
    // be made.
    if (!context.decider) co_return Routed::go_to_loop;

    auto reading = read_current_view(state, context, stop);
    auto viewed = co_await reading;
    if (!viewed) co_return std::unexpected(std::move(viewed.error()));
    std::optional<ViewerView> summary = std::move(*viewed);
    if (!summary) co_return Routed::go_to_loop;

    emit(context, events::chat_event::Deciding{});
    // The view is passed as a copy because a search may still need it below.
    auto routing = route_navigator_intent(
        *context.decider, state.message,
        collect_recent_conversation(conversation.items, kRouterRecentMessages), *summary, stop);
    auto routed = co_await routing;
    // A failed decision does not fail the turn: the loop takes the message instead. Only a stop is
    // returned as a failure.
    if (!routed) {
      if (routed.error().kind == core::FailureKind::stopped || is_stopped(stop))
        co_return std::unexpected(core::Failure::stopped());
      co_return Routed::go_to_loop;
    }
    route = std::move(*routed);
    emit(context,
         events::chat_event::Route{route->event_route(), route->confidence, route->latencyMs});
    if (auto* action = std::get_if<NavigatorRoute::Action>(&route->kind)) {
      operation = std::move(action->operation);
    } else if (std::holds_alternative<NavigatorRoute::Describe>(route->kind)) {
      operation =
          NavigatorOperation{"nav_capture", "capture_viewport", json::Value(json::Object{})};
    } else if (auto* explore = std::get_if<NavigatorRoute::Explore>(&route->kind)) {
      // The view's last use, so it can be moved; the route's query becomes the search goal.
      auto searching =
          run_search(state, context, conversation, stop, explore->query, std::move(*summary));
      auto searched = co_await searching;
      co_return searched;
    } else {
      co_return Routed::go_to_loop;
    }
  }

  // `operation` is set here: the branches that leave it empty have all returned.
  OperationRunner runner{*context.viewer_executor, context.event_sink, stop, state.last_operation};
  auto running =
      core::runtime::run_blocking([&] { return run_tool_with_progress(runner, *operation); });
  auto ran = co_await running;
  if (!ran) co_return std::unexpected(AiError{core::FailureKind::internal, ran.error()});
  if (!ran->has_value()) co_return std::unexpected(std::move(ran->error()));
  // Refers into `ran`, which has to stay alive until the answer is built.
  const OperationOutcome& outcome = **ran;

  // The capture is only input for the loop, so it is neither answered nor recorded here. `route`
  // is tested first because a local match leaves it empty.
  if (route && std::holds_alternative<NavigatorRoute::Describe>(route->kind)) {
    attach_capture(state, outcome);
    co_return Routed::go_to_loop;
  }

  // An error in the outcome goes into the sentence too, so an operation that ran but reported one
  // still settles the message.
  std::string answer = describe_navigator_tool_result(*operation, outcome.result, outcome.error);
  emit(context, events::chat_event::Text{answer});
  record_chat_message(conversation, state.message, std::move(answer), state.last_operation);
  emit(context, events::chat_event::Done{});
  co_return Routed::settled;
}

}  // namespace lumivane::core::assistant
