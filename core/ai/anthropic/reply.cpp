/*
 * Turns a finished Anthropic message into a Responses reply and an Anthropic error into a model
 * call error. The message path converts the content blocks in order, then adds the id, model,
 * usage and incomplete reason. The helpers for usage, stop reason and error are separate functions
 * because the stream translator calls them too, which keeps whole and streamed replies alike.
 */
#include "core/ai/anthropic/reply.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/ai/anthropic/reply_blocks.h"
#include "core/ai/json_access.h"
#include "core/ai/provider_error.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

namespace {

std::uint64_t count_of(const json::Value& usage, std::string_view key) {
  return as_non_negative_integer(member(usage, key)).value_or(0);
}

}  // namespace

// Cached tokens are a part of the input total, not an addition to it: `input_tokens` 10, cache
// creation 200 and cache read 3000 give input 3210, of which 3000 are cached.
ReplyUsage anthropic_usage_to_reply(const json::Value& usage) {
  const std::uint64_t cache_read = count_of(usage, "cache_read_input_tokens");
  return {
      count_of(usage, "input_tokens") + count_of(usage, "cache_creation_input_tokens") + cache_read,
      cache_read, count_of(usage, "output_tokens")};
}

std::optional<std::string> anthropic_incomplete_reason(const json::Value* stop_reason) {
  const std::string* reason = as_string(stop_reason);
  if (reason == nullptr) return std::nullopt;
  if (*reason == "refusal") return "content_filter";
  if (*reason == "max_tokens" || *reason == "model_context_window_exceeded")
    return "max_output_tokens";
  return std::nullopt;
}

std::uint16_t anthropic_error_status(const json::Value& error) {
  static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 9> kStatuses{{
      {"invalid_request_error", 400},
      {"authentication_error", 401},
      {"billing_error", 402},
      {"permission_error", 403},
      {"not_found_error", 404},
      {"request_too_large", 413},
      {"rate_limit_error", 429},
      {"timeout_error", 504},
      {"overloaded_error", 529},
  }};
  if (const std::string* type = string_member(error, "type")) {
    for (const auto& [name, status] : kStatuses) {
      if (*type == name) return status;
    }
  }
  // Reached for an unlisted type and also for an error without a text `type`.
  return 500;
}

ResponsesReply anthropic_message_to_reply(const json::Value& message) {
  std::vector<OutputPart> parts;
  if (const json::Array* content = array_member(message, "content")) {
    for (const json::Value& block : *content) {
      if (auto part = reply_block_to_part(block)) parts.push_back(std::move(*part));
    }
  }
  const std::string* id = string_member(message, "id");
  const std::string* model = string_member(message, "model");
  std::optional<ReplyUsage> usage;
  // Without a usage object the reply has no usage at all, which is distinct from a usage with
  // counts of zero.
  if (const json::Value* u = member(message, "usage"); as_object(u))
    usage = anthropic_usage_to_reply(*u);
  return assemble_responses_reply(
      id ? *id : "msg", model ? *model : std::string(), std::move(parts),
      anthropic_incomplete_reason(member(message, "stop_reason")), usage);
}

ModelCallError anthropic_error_failure(const json::Value& event) {
  const json::Value* error = member(event, "error");
  // A missing `error` becomes a null value, which has no `type` and so gives 500.
  return map_provider_error(anthropic_error_status(error ? *error : json::Value()),
                            json::to_json(event));
}

}  // namespace lumivane::core::ai
