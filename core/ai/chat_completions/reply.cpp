/*
 * Reads a chat completion into output parts and hands them to the reply assembly, with helpers for
 * finish reasons, errors, signatures and usage. Missing or wrongly typed fields mostly fall back
 * to defaults instead of failing the read. The order of the parts matters: text first, then the
 * message's signature, then each call preceded by its own signature.
 */
#include "core/ai/chat_completions/reply.h"

#include <array>
#include <string_view>

#include "core/ai/json_access.h"
#include "core/ai/provider_error.h"
#include "protocol/json/json.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {
namespace {

// Changes only A to Z, so the result does not depend on the locale.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::uint64_t count_of(const json::Value* value) {
  return as_non_negative_integer(value).value_or(0);
}

}  // namespace

// There are three outcomes: a value holding no reason (complete), a value holding a reason
// (incomplete), and an error text. With the Gemini dialect "MAX_TOKENS" gives "max_output_tokens",
// while "MALFORMED_FUNCTION_CALL" gives the invalid tool call error.
std::expected<std::optional<std::string>, std::string> map_finish_reason(
    const std::optional<std::string>& finish_reason, bool gemini_dialect) {
  using Reason = std::optional<std::string>;
  if (!finish_reason) return Reason();
  if (!gemini_dialect) {
    if (*finish_reason == "length") return Reason("max_output_tokens");
    if (*finish_reason == "content_filter") return Reason("content_filter");
    // Outside the Gemini dialect an unknown reason counts as a complete answer.
    return Reason();
  }
  const std::string reason = ascii_lower(*finish_reason);
  // These exact names must be tested before the search for "tool" and "function" below, which
  // would otherwise turn normal tool calls into errors.
  if (reason == "stop" || reason == "tool_calls" || reason == "function_call") return Reason();
  if (reason == "length" || reason == "max_tokens") return Reason("max_output_tokens");
  constexpr std::array<std::string_view, 7> kFiltered{
      "content_filter",    "safety", "spii", "blocklist", "recitation", "image_safety",
      "prohibited_content"};
  for (std::string_view f : kFiltered)
    if (reason == f) return Reason("content_filter");
  if (reason.find("tool") != std::string::npos || reason.find("function") != std::string::npos)
    return std::unexpected("Gemini produced an invalid tool call. Try again.");
  return std::unexpected("Gemini stopped without an answer (" + reason + "). Try again.");
}

ModelCallError map_body_error(const json::Value& body) {
  // Stays 500 when `code` is absent, is a number outside 400 to 599, or is an unlisted name. A
  // `code` of 200 inside an error is therefore still reported as 500.
  std::uint16_t status = 500;
  const json::Value& error_body = unwrap_single_element_array(body);
  const json::Value* code = member(member(error_body, "error"), "code");
  if (auto number = as_non_negative_integer(code); number && *number >= 400 && *number <= 599) {
    status = static_cast<std::uint16_t>(*number);
  } else if (const std::string* name = as_string(code)) {
    // Errors inside a stream name their cause instead of carrying a status.
    if (*name == "rate_limit_exceeded" || *name == "usage_limit_reached") {
      status = 429;
    } else if (*name == "insufficient_quota") {
      status = 402;
    } else if (*name == "invalid_api_key") {
      status = 401;
    }
  }
  return map_provider_error(status, json::to_json(body));
}

std::optional<std::string> read_gemini_thought_signature(const json::Value& value) {
  const std::string* signature =
      as_string(member(member(member(value, "extra_content"), "google"), "thought_signature"));
  // An empty signature counts as none, so no reasoning item is made for it.
  if (signature == nullptr || signature->empty()) return std::nullopt;
  return *signature;
}

// The `format` value written here is what the request translation looks for when it collects
// signatures, so the two must change together.
OutputPart gemini_reasoning_item(const std::string& id, const std::string& signature) {
  return OutputItem{ObjectBuilder()
                        .set("type", "reasoning")
                        .set("id", id)
                        .set("summary", json::Value(json::Array()))
                        .set("encrypted_content", signature)
                        .set("format", "google-gemini-v1")
                        .take()};
}

std::string join_text_parts(const json::Array& parts) {
  std::string out;
  for (const json::Value& p : parts) {
    if (const std::string* text = string_member(p, "text")) out += *text;
  }
  return out;
}

// A text is passed on without being parsed, so it may hold invalid JSON; the request translation
// checks it when the call is sent back. Null, an array, a number or a blank text gives "{}".
std::string tool_arguments_text(const json::Value* arguments) {
  if (const std::string* text = as_string(arguments)) {
    if (!text::trim_white_space(*text).empty()) return *text;
  } else if (arguments && arguments->kind() == json::Value::Kind::object) {
    return json::to_json(*arguments);
  }
  return "{}";
}

ReplyUsage read_chat_usage(const json::Value& usage) {
  return {count_of(member(usage, "prompt_tokens")),
          count_of(member(member(usage, "prompt_tokens_details"), "cached_tokens")),
          count_of(member(usage, "completion_tokens"))};
}

// Only the first choice is read. Without choices the reply still gets an empty text part, and the
// id falls back to "chatcmpl".
ResponsesReply read_chat_completion(const json::Value& completion, bool gemini_dialect) {
  const json::Value* choice = nullptr;
  if (const json::Array* choices = array_member(completion, "choices");
      choices && !choices->empty())
    choice = &choices->front();
  const json::Value* message = member(choice, "message");

  const std::string* given_id = string_member(completion, "id");
  const std::string id = given_id ? *given_id : "chatcmpl";

  std::vector<OutputPart> parts;
  const json::Value* content = member(message, "content");
  std::string text;
  if (const std::string* s = as_string(content)) {
    text = *s;
  } else if (const json::Array* a = as_array(content)) {
    text = join_text_parts(*a);
  }
  // Added even when the text is empty, so the first part is always the text.
  parts.push_back(OutputText{std::move(text)});

  if (gemini_dialect && message) {
    if (auto signature = read_gemini_thought_signature(*message))
      parts.push_back(gemini_reasoning_item("rs_" + id, *signature));
  }
  if (const json::Array* calls = as_array(member(message, "tool_calls"))) {
    for (std::size_t i = 0; i < calls->size(); ++i) {
      const json::Value& call = (*calls)[i];
      const std::string* call_id = string_member(call, "id");
      // A call without an id is named by its position, so the first one becomes "call_0".
      std::string used_id = call_id && !call_id->empty() ? *call_id : "call_" + std::to_string(i);
      if (gemini_dialect) {
        // The reasoning item carries the call's own id, which is how the next request finds the
        // signature for that call. It has to be built before `used_id` is moved into the call
        // below.
        if (auto signature = read_gemini_thought_signature(call))
          parts.push_back(gemini_reasoning_item(used_id, *signature));
      }
      const json::Value* function = member(call, "function");
      const std::string* name = as_string(member(function, "name"));
      parts.push_back(OutputFunctionCall{std::move(used_id), name ? *name : std::string(),
                                         tool_arguments_text(member(function, "arguments"))});
    }
  }

  const std::string* model = string_member(completion, "model");
  std::optional<std::string> finish;
  if (const std::string* f = as_string(member(choice, "finish_reason"))) finish = *f;
  auto reason = map_finish_reason(finish, gemini_dialect);

  // Stays unset when the server sent no usage object, which differs from usage whose counts are
  // all zero.
  std::optional<ReplyUsage> usage;
  if (const json::Value* u = member(completion, "usage");
      u && u->kind() == json::Value::Kind::object)
    usage = read_chat_usage(*u);

  return assemble_responses_reply(id, model ? *model : std::string(), std::move(parts),
                                  reason ? *reason : std::nullopt, usage);
}

}  // namespace lumivane::core::ai
