/*
 * Writes the closing answer of a targeted search from the reviews gathered in NavigatorState. With
 * no reviews it emits and returns a fixed text without calling the model. Otherwise
 * build_answer_request packs goal, reviews and stop reason into one request, and
 * write_search_answer streams the reply, emitting each piece while also collecting the whole text
 * to return.
 */
#include "core/assistant/search_answer.h"

#include "core/ai/json_access.h"
#include "protocol/json/js_string.h"
#include "protocol/json/json.h"

namespace lumivane::core::assistant {

namespace {

constexpr std::string_view kAnswerPrompt =
    "You are the AI assistant inside Lumivane. A navigator stepped through the scan for the "
    "user's goal and you reviewed the images it selected; those reviews are given. Write the "
    "answer to the user's goal from them: what was found and where (image numbers and series), "
    "what was not found in the images reviewed, and how confident you are, stating the scope "
    "plainly (which images were looked at). Two to six sentences, or short bullets when there "
    "are several findings. No disclaimers, no mention of the navigator or of process. Do not "
    "invent anything beyond the reviews.";

}  // namespace

json::Array reviews_to_json(const std::vector<ImageReview>& reviews) {
  json::Array out;
  for (const ImageReview& r : reviews) {
    json::Array findings;
    for (const ImageFinding& f : r.findings) findings.push_back(image_finding_to_value(f));
    // review_record supplies the common members; "findings" is then set to the full finding
    // objects, where the search state uses one line of text for each.
    json::Object entry = review_record(r, true);
    entry.insert_or_assign("findings", json::Value(std::move(findings)));
    out.emplace_back(std::move(entry));
  }
  return out;
}

ai::ResponsesRequest build_answer_request(const NavigatorState& state,
                                          const std::string& model_id) {
  json::Object input;
  input.insert_or_assign("goal", json::Value(state.goal));
  input.insert_or_assign("images_reviewed", json::Value(reviews_to_json(state.reviews)));
  input.insert_or_assign("stopped_because",
                         json::Value(std::string(stop_reason_text(state.stop_reason))));
  ai::ObjectBuilder message;
  // The input object is serialized to a string, so the model receives it as the text of a single
  // user message.
  message.set("role", "user").set("content", json::to_json(json::Value(std::move(input))));
  ai::ResponsesRequest request;
  request.model = model_id;
  request.instructions = std::string(kAnswerPrompt);
  request.input.push_back(message.take());
  request.reasoning = ai::ResponsesReasoning{"low"};
  // A reply that reaches this limit ends with response.incomplete, which write_search_answer
  // returns as a failure.
  request.max_output_tokens = 1200;
  request.store = false;
  request.stream = true;
  return request;
}

// Both parameters are references held by the coroutine, so the caller must keep them alive until
// the task finishes.
core::runtime::Task<std::expected<std::string, AiError>> write_search_answer(
    const SearchInputs& inputs, const NavigatorState& state) {
  if (state.reviews.empty()) {
    std::string answer(state.stop_reason == StopReason::stuck ? kStuckAnswerText
                                                              : kNothingReviewedText);
    inputs.emit(events::chat_event::Text{answer});
    co_return answer;
  }
  auto starting = inputs.model_client->stream(
      ai::write_responses_request(build_answer_request(state, inputs.model_id)), inputs.stop);
  auto opened = co_await starting;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  std::unique_ptr<ai::EventStream> events = std::move(*opened);

  std::string answer;
  for (;;) {
    auto next = events->next();
    std::optional<ai::EventItem> item = co_await next;
    if (!item) break;
    // Pieces already emitted can't be taken back, so a failure here may follow text the user has
    // seen.
    if (!*item) co_return std::unexpected(std::move(item->error()));
    const std::string* type = ai::string_member(**item, "type");
    if (type == nullptr) continue;
    if (*type == "response.output_text.delta") {
      const std::string* delta = ai::string_member(**item, "delta");
      std::string piece = delta ? *delta : std::string();
      // Appended before the event takes the piece by move; the other order would add a moved-from
      // string.
      answer += piece;
      inputs.emit(events::chat_event::Text{std::move(piece)});
    } else if (*type == "error" || *type == "response.failed" || *type == "response.incomplete") {
      co_return std::unexpected(
          AiError{core::FailureKind::refused, std::string(kSummaryInterruptedText)});
    }
  }
  co_return answer;
}

}  // namespace lumivane::core::assistant
