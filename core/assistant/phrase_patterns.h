#pragma once

// The local phrase patterns tried on a message before the intent router: a dictated
// report observation ("add to the report: small nodule") and a request to repeat the
// last viewer operation ("again", "three more images"). Also the short transcript the
// router reads follow-ups from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/assistant_records.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

inline constexpr std::size_t kMaxObservationUnits = 4000;
inline constexpr std::size_t kRecentLineUnits = 240;

// The observation text of the first dictation pattern that matches the trimmed message
// (possibly empty), its first character upper-cased; none when no pattern matches.
std::optional<std::string> extract_dictated_observation(std::string_view message);

// An "add_report_observation" operation {"text": ...} with the observation cut to 4000
// UTF-16 units, for a message the rule can vouch for as a dictation (dictation_checks.h):
// one of the three forms, nothing outside the command and the finding but closed classes
// of words at the finding's edge, and a finding that reads as a statement. Any other
// message gives none and goes on unchanged to the router and the model.
std::optional<NavigatorOperation> match_report_dictation(std::string_view message);

// A new operation with the last one's name and arguments ("count" replaced for a
// "step_viewer_slice" when the message names one), when the message asks to repeat and
// the last operation is repeatable.
std::optional<NavigatorOperation> match_repeat_request(
    std::string_view message, const std::optional<NavigatorOperation>& last_operation);

// The last `n` user and assistant messages, each "role: text" with its white space
// collapsed and its text cut to 240 UTF-16 units; tool calls, outputs and reasoning left
// out.
std::vector<std::string> collect_recent_conversation(const std::vector<json::Value>& items,
                                                     std::size_t n);

// The "text" member of each part that has one as a string, else an empty text.
std::vector<std::string> collect_content_texts(const json::Array& parts);

}  // namespace lumivane::core::assistant
