#pragma once

// The vision review of one image the targeted search stopped on: one request to the
// assistant's model with the captured image, the goal and the earlier reviews, answered
// in a fixed JSON structure (relevance, summary, findings, proposed marks, where to look
// next) that is read strictly. A review places nothing itself: its marks wait in the
// navigator state for the search to place them.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/responses_request.h"
#include "core/assistant/navigator_state.h"
#include "core/assistant/search_inputs.h"
#include "core/runtime/task.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

inline constexpr std::string_view kReviewUnreadableText =
    "The reviewer returned an answer that could not be read.";
inline constexpr std::string_view kReviewIncompleteText =
    "The reviewer did not return a complete answer.";

// What a review answer holds once read.
struct ImageReviewAnswer {
  std::string summary;
  std::vector<ImageFinding> findings;
  std::vector<json::Value> marks;  // checked `create_viewer_annotation` arguments, no captureId
  std::string next;
  double relevance = 0;
};

// The answer parsed from the model's text; any breach of the form is
// `kReviewUnreadableText`.
std::expected<ImageReviewAnswer, std::string> read_image_review(const json::Value& answer);

// The JSON schema (draft 2020-12) the answer is asked in, named `frame_review`.
json::Value frame_review_schema();

// The request for the image the state's view shows; `image_data` is the PNG as base64.
ai::ResponsesRequest build_review_request(const NavigatorState& state, const std::string& model_id,
                                          const std::string& image_data);

// Success appends one review, emits its "review" event and replaces the last capture id
// and the last marks; a failure leaves the state as it was and emits nothing.
core::runtime::Task<std::expected<void, AiError>> review_search_image(const SearchInputs& inputs,
                                                                      NavigatorState& state,
                                                                      std::string capture_id,
                                                                      std::string image_data);

}  // namespace lumivane::core::assistant
