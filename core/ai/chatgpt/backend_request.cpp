/*
 * Prepares requests for the ChatGPT backend and turns its failures into sentences for the user. A
 * request is first rewritten by `adapt_chatgpt_request`, then `checked_body` checks the address
 * and compresses the JSON, and `chatgpt_backend_request` wraps those bytes with the headers for
 * each attempt. An attempt without an answer goes to `map_chatgpt_send_failure`, a refused one to
 * `map_chatgpt_error`. The functions share no state, and the current time is passed in as `now`.
 */
#include "core/ai/chatgpt/backend_request.h"

#include <zstd.h>

#include <algorithm>
#include <cstdint>

#include "core/ai/chatgpt/sign_in_service.h"
#include "core/ai/chatgpt/token_requests.h"
#include "core/ai/json_access.h"
#include "core/ai/provider_error.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

namespace {

// Dropped from the top level of the request only; members with these names deeper inside stay.
constexpr std::string_view kRemovedKeys[] = {"max_output_tokens",
                                             "temperature",
                                             "top_p",
                                             "metadata",
                                             "user",
                                             "truncation",
                                             "previous_response_id",
                                             "prompt_cache_retention",
                                             "background",
                                             "safety_identifier"};

constexpr std::string_view kNotIncluded =
    "Your ChatGPT plan does not include this. Use an API key instead.";

// Accepts both integer kinds. An unsigned value above INT64_MAX gives nothing rather than wrapping
// to a negative number, and a null pointer gives nothing, so a member lookup can be passed in
// directly.
std::optional<std::int64_t> integer(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind() == json::Value::Kind::i64) return value->as_i64();
  if (value->kind() == json::Value::Kind::u64 &&
      value->as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(value->as_u64());
  }
  return std::nullopt;
}

}  // namespace

// `store`, `stream` and `prompt_cache_key` overwrite what the caller set, while `instructions` and
// `include` are filled in only when absent.
json::Value adapt_chatgpt_request(json::Value request, std::string_view prompt_cache_key) {
  if (request.kind() != json::Value::Kind::object) return request;
  json::Object& object = request.as_object();
  for (const std::string_view key : kRemovedKeys) object.swap_remove(key);
  object.insert_or_assign("store", json::Value(false));
  object.insert_or_assign("stream", json::Value(true));
  if (object.find("instructions") == nullptr) {
    object.insert_or_assign("instructions", json::Value("You are a helpful assistant."));
  }
  object.insert_or_assign("prompt_cache_key", json::Value(std::string(prompt_cache_key)));
  if (object.find("include") == nullptr)
    object.insert_or_assign("include", json::Value(json::Array{}));
  // The caller's own entries are kept and the new one is added only if missing, so adapting a
  // request twice does not duplicate it. An `include` that is not an array is left as it is.
  if (json::Value* include = object.find("include"); include->kind() == json::Value::Kind::array) {
    bool present = false;
    for (const json::Value& item : include->as_array()) {
      present |= item.kind() == json::Value::Kind::string &&
                 item.as_string() == "reasoning.encrypted_content";
    }
    if (!present) include->as_array().emplace_back("reasoning.encrypted_content");
  }
  // Only the role of a top-level input item changes, from "system" to "developer"; its content and
  // its place in the list stay the same.
  if (json::Value* input = object.find("input");
      input && input->kind() == json::Value::Kind::array) {
    for (json::Value& item : input->as_array()) {
      if (item.kind() != json::Value::Kind::object) continue;
      json::Value* role = item.as_object().find("role");
      if (role && role->kind() == json::Value::Kind::string && role->as_string() == "system") {
        *role = json::Value("developer");
      }
    }
  }
  return request;
}

// Minutes are rounded up, and from about an hour and a half on, hours are rounded to the nearest.
// 90 seconds give (90 + 59) / 60 = 2 minutes. 5340 seconds still give 89 minutes, while 5341 reach
// the 5400 limit: m is 90, and (90 + 30) / 60 gives 2 hours. A reset in the past is clamped to 0
// and reads as 0 minutes.
std::string describe_usage_reset(std::int64_t reset, std::int64_t now) {
  // The reset comes from the service's answer: any integer, so the difference saturates,
  // with room left for the rounding below.
  std::int64_t s = 0;
  if (__builtin_sub_overflow(reset, now, &s)) s = reset > now ? INT64_MAX : 0;
  s = std::clamp<std::int64_t>(s, 0, INT64_MAX - 59);
  const std::int64_t m = (s + 59) / 60;
  if (s + 59 < 5400) return " It resets in about " + std::to_string(m) + " minutes.";
  return " It resets in about " + std::to_string((m + 30) / 60) + " hours.";
}

// Handles the answers that have a sentence of their own; a status or body that matches none of
// them breaks out of the switch to `map_provider_error`. The error's `type` decides the kind, and
// `code` is read only when `type` is not a string.
ModelCallError map_chatgpt_error(int status, std::string_view body, std::int64_t now) {
  const auto parsed = json::parse(body);
  // Stands in for a body that is not JSON, so the lookups below run on a null value and the kind
  // stays empty.
  const json::Value none;
  const json::Value& value = parsed ? *parsed : none;
  const json::Value* error = member(value, "error");
  std::string kind;
  if (const std::string* type = as_string(member(error, "type"))) {
    kind = *type;
  } else if (const std::string* code = as_string(member(error, "code"))) {
    kind = *code;
  }
  // Searches the raw body rather than the parsed value, so it also works on an answer that is not
  // JSON, such as an HTML page.
  const auto contains = [&](std::string_view text) {
    return body.find(text) != std::string_view::npos;
  };
  const auto refused = [](std::string text) {
    return ModelCallError{core::FailureKind::refused, std::move(text)};
  };
  switch (status) {
    case 400:
      if (contains("is not supported when using")) {
        return refused(
            "Your ChatGPT plan does not offer the selected model. Choose another in Settings "
            "\u203a AI.");
      }
      break;
    case 401:
      return {core::FailureKind::unauthorised, std::string(kChatGptSignInExpired)};
    case 403:
      if (kind == "usage_not_included") return refused(std::string(kNotIncluded));
      if (contains("Cloudflare")) {
        return refused(
            "OpenAI blocked the request from this network. Try again later or use an API key.");
      }
      break;
    case 429:
      // The plan does not hold the model at all: waiting would not help.
      if (kind == "usage_not_included") return refused(std::string(kNotIncluded));
      if (kind == "usage_limit_reached") {
        std::string suffix;
        // The absolute time is preferred. A relative wait is first turned into an absolute one: at
        // `now` 1000, a wait of 120 becomes 1120, which reads as 2 minutes. Without either, the
        // sentence ends after the limit.
        if (const auto at = integer(member(error, "resets_at"))) {
          suffix = describe_usage_reset(*at, now);
        } else if (const auto in = integer(member(error, "resets_in_seconds"))) {
          std::int64_t at_reset = 0;
          // The wait can be any integer, so an overflowing sum saturates in the direction of the
          // wait's sign.
          if (__builtin_add_overflow(now, *in, &at_reset))
            at_reset = *in > 0 ? INT64_MAX : INT64_MIN;
          suffix = describe_usage_reset(at_reset, now);
        }
        return {core::FailureKind::rate_limited,
                "Your ChatGPT plan's usage limit is reached." + suffix};
      }
      break;
    case 503:
      if (contains("upstream connect error")) {
        return refused(
            "The request was too large for OpenAI's ChatGPT service. Start a new chat and try "
            "again.");
      }
      break;
    default:
      break;
  }
  return map_provider_error(static_cast<std::uint16_t>(status), body);
}

std::expected<std::vector<std::uint8_t>, std::string> compress_chatgpt_body(std::string_view json) {
  // The bound is the largest size the compressed form can take, so one pass has enough room; the
  // buffer is cut to the real length at the end.
  std::vector<std::uint8_t> out(ZSTD_compressBound(json.size()));
  const std::size_t size = ZSTD_compress(out.data(), out.size(), json.data(), json.size(), 3);
  // The result is either a size or an error code in the same integer, so it must be tested before
  // it is used as a length.
  if (ZSTD_isError(size)) {
    return std::unexpected("Could not compress the request: " +
                           std::string(ZSTD_getErrorName(size)));
  }
  out.resize(size);
  return out;
}

core::net::Request chatgpt_backend_request(std::string_view base_url, std::string_view session_id,
                                           const ChatGptAuthSession::Fresh& tokens,
                                           std::vector<std::uint8_t> body) {
  core::net::Request request;
  request.method = "POST";
  // Slashes at the end of the base are removed first, so a base ending in "/v1/" gives
  // "/v1/responses". `checked_body` builds the address in the same way; change both together, or
  // the address checked is no longer the one used.
  request.url = std::string(core::net::strip_trailing_slashes(base_url)) + "/responses";
  // The content type names what is inside the compressed frame. The encoding header must match
  // what `compress_chatgpt_body` produces.
  request.headers = {{"Authorization", "Bearer " + tokens.access_token},
                     {"chatgpt-account-id", tokens.account_id},
                     {"originator", std::string(kChatGptOriginator)},
                     {"session-id", std::string(session_id)},
                     {"Accept", "text/event-stream"},
                     {"Content-Type", "application/json"},
                     {"Content-Encoding", "zstd"}};
  request.body = std::move(body);
  return request;
}

// A stop and a local-mode block are recognised by the failure's kind before the transfer's cause
// is considered. The remaining cases keep the kind and differ only in their sentence.
ModelCallError map_chatgpt_send_failure(const core::net::TransferError& error) {
  using Cause = core::net::TransferError::Cause;
  const core::FailureKind kind = error.failure.kind;
  if (kind == core::FailureKind::stopped) return ModelCallError::stopped();
  if (kind == core::FailureKind::blocked)
    return {kind, core::net::Blocked{core::net::NetPurpose::CloudAi}.text()};
  if (error.cause == Cause::no_connection || error.cause == Cause::stalled)
    return {kind, std::string(kChatGptUnreachable)};
  return {kind, std::string(kChatGptRequestFailed)};
}

namespace chatgpt_detail {

ModelResult<std::vector<std::uint8_t>> checked_body(std::string_view base_url,
                                                    const json::Value& adapted) {
  // Checked before the compression, and `send_chatgpt_request` calls this before it asks for
  // tokens, so a blocked call neither compresses anything nor starts a refresh.
  auto url = core::net::check_request_url(
      core::net::NetPurpose::CloudAi,
      std::string(core::net::strip_trailing_slashes(base_url)) + "/responses");
  if (!url) return std::unexpected(core::net::policy_failure(url.error()));
  auto body = compress_chatgpt_body(json::to_json(adapted));
  if (!body)
    return std::unexpected(ModelCallError{core::FailureKind::internal, std::move(body.error())});
  return std::move(*body);
}

}  // namespace chatgpt_detail

}  // namespace lumivane::core::ai
