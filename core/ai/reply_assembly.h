#pragma once

// The one place where a translated provider answer becomes a Responses reply: the
// translators reduce an answer to its pieces, an id, a model, an optional incomplete
// reason and optional token counts, and `assemble_responses_reply` builds the reply.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ai/responses.h"

namespace lumivane::core::ai {

struct OutputText {
  std::string text;  // may be empty; an empty text adds nothing
};
struct OutputFunctionCall {
  std::string call_id;
  std::string name;
  std::string arguments;
};
// An object that goes into the reply's `output` unchanged (reasoning items).
struct OutputItem {
  json::Value item;
};
using OutputPart = std::variant<OutputText, OutputFunctionCall, OutputItem>;

struct ReplyUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

// The reply: `id`, `object` "response", `model`, `status` ("incomplete" with a reason,
// else "completed"), `output`, `usage` (null without counts; `total_tokens` is input plus
// output) and, with a reason, `incomplete_details` {`reason`}. Consecutive texts share
// one message item; the first message is named by `id`, later ones `id` + "_" + n.
ResponsesReply assemble_responses_reply(const std::string& id, const std::string& model,
                                        std::vector<OutputPart> parts,
                                        const std::optional<std::string>& incomplete_reason,
                                        const std::optional<ReplyUsage>& usage);

}  // namespace lumivane::core::ai
