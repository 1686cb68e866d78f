/*
 * Turns a provider's HTTP error reply into the failure that callers branch on and the sentence the
 * user reads. `map_provider_error` parses the body, takes the provider's own message from it, lets
 * the status choose kind and sentence, and then appends that message in parentheses. Kind and
 * sentence come from separate switches, so a new status may need a case in both.
 */
#include "core/ai/provider_error.h"

#include <string>

#include "core/ai/json_access.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::ai {
namespace {

constexpr std::string_view kKeySentence =
    "The AI provider rejected the API key. Check it in Settings \u203a AI.";

// Whether the value's `error.details` holds an object whose `reason` is "API_KEY_INVALID"
// (how one provider tells a bad key in a 400).
bool has_invalid_key_reason(const json::Value& value) {
  // Each lookup accepts the null of the one before it, so a body lacking `error` or `details` ends
  // at the check below.
  const json::Array* details = as_array(member(member(value, "error"), "details"));
  if (details == nullptr) return false;
  for (const json::Value& d : *details) {
    if (is_text(member(d, "reason"), "API_KEY_INVALID")) return true;
  }
  return false;
}

// The sentence of a status other than a 400 that names the key.
std::string status_sentence(std::uint16_t status) {
  switch (status) {
    case 401:
    case 403:
      return std::string(kKeySentence);
    case 402:
      return "The AI provider account is out of credit.";
    case 404:
      return "The AI provider does not offer the configured model.";
    case 429:
      return "The AI provider is rate limiting requests. Try again shortly.";
    default:
      break;
  }
  // A 529 gets this sentence although `provider_status_kind` classes it as rate limited.
  if (status >= 500) return "The AI provider is unavailable. Try again shortly.";
  return "The AI provider returned an error (HTTP " + std::to_string(status) + ").";
}

ModelCallError status_failure(std::uint16_t status, const std::string& detail,
                              const json::Value& value) {
  // A bad key can arrive as a 400, which would otherwise count as refused. Either sign is enough:
  // the case-sensitive words "API key" in the message, or the reason in the details.
  if (status == 400 &&
      (detail.find("API key") != std::string::npos || has_invalid_key_reason(value)))
    return {core::FailureKind::unauthorised, std::string(kKeySentence)};
  return {provider_status_kind(status), status_sentence(status)};
}

}  // namespace

// Some bodies wrap the error object in an array, as in [{"error":{}}]. The result refers to
// `value` or its element, so the argument must outlive it.
const json::Value& unwrap_single_element_array(const json::Value& value) {
  if (value.kind() == json::Value::Kind::array && value.as_array().size() == 1)
    return value.as_array().front();
  return value;
}

core::FailureKind provider_status_kind(std::uint16_t status) {
  switch (status) {
    case 401:
    case 403:
      return core::FailureKind::unauthorised;
    case 429:
    case 529:
      return core::FailureKind::rate_limited;
    default:
      return core::FailureKind::refused;
  }
}

ModelCallError map_provider_error(std::uint16_t status, std::string_view body) {
  // Stays null when the body is not JSON; the lookups then find nothing and the plain status
  // sentence is returned.
  json::Value parsed;
  if (auto v = json::parse(body)) parsed = std::move(*v);
  const json::Value& value = unwrap_single_element_array(parsed);

  std::string detail;
  const json::Value* error = member(value, "error");
  // `error` may be an object with a `message` or a plain text.
  if (const std::string* message = as_string(member(error, "message"))) {
    detail = *message;
  } else if (const std::string* text = as_string(error)) {
    detail = *text;
  }

  // Uses the whole detail, so that the cut made for display cannot hide the words it searches for.
  ModelCallError out = status_failure(status, detail, value);
  if (detail.empty()) return out;
  // A 402 with the message "Top up" reads "The AI provider account is out of credit. (Top up)".
  out.message += " (";
  out.message += text::truncate_characters(detail, text::kOutsideTextCharacters);
  out.message += ')';
  return out;
}

}  // namespace lumivane::core::ai
