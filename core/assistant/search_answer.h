#pragma once

// The targeted search's answer: one streamed request to the assistant's model written
// from the image reviews alone, shown to the user as it arrives; a fixed text when no
// image was reviewed.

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

inline constexpr std::string_view kStuckAnswerText =
    "I could not find a way through this scan for that request. Try naming the series or image "
    "range to look at.";
inline constexpr std::string_view kNothingReviewedText =
    "I moved through the scan but no image was judged worth a detailed look for that request. "
    "Try being more specific about what to find or where.";
inline constexpr std::string_view kSummaryInterruptedText =
    "The summary was interrupted. Please try again.";

// One object per review: {series, image, window, relevance, summary, findings}.
json::Array reviews_to_json(const std::vector<ImageReview>& reviews);

ai::ResponsesRequest build_answer_request(const NavigatorState& state, const std::string& model_id);

// The answer, every part of which was sent as a "text" event; or the stream's failure.
core::runtime::Task<std::expected<std::string, AiError>> write_search_answer(
    const SearchInputs& inputs, const NavigatorState& state);

}  // namespace lumivane::core::assistant
