#include "core/ai/provider_error.h"

#include <string>

#include "core/ai/json_access.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::ai {
namespace {

constexpr std::string_view kKeySentence =
    "The AI provider rejected the API key. Check it in Settings.";

// Whether the value's `error.details` holds an object whose `reason` is "API_KEY_INVALID"
// (how one provider tells a bad key in a 400).
bool has_invalid_key_reason(const json::Value& value) {
  const json::Array* details = as_array(member(member(value, "error"), "details"));
  if (details == nullptr) return false;
  for (const json::Value& d : *details) {
    if (is_text(member(d, "reason"), "API_KEY_INVALID")) return true;
  }
  return false;
}

std::string status_sentence(std::uint16_t status, const std::string& detail,
                            const json::Value& value) {
  const std::string general =
      "The AI provider returned an error (HTTP " + std::to_string(status) + ").";
  if (status == 400) {
    if (detail.find("API key") != std::string::npos || has_invalid_key_reason(value))
      return std::string(kKeySentence);
    return general;
  }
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
  if (status >= 500) return "The AI provider is unavailable. Try again shortly.";
  return general;
}

}  // namespace

const json::Value& unwrap_single_element_array(const json::Value& value) {
  if (value.kind() == json::Value::Kind::array && value.as_array().size() == 1)
    return value.as_array().front();
  return value;
}

std::string map_provider_error(std::uint16_t status, std::string_view body) {
  json::Value parsed;
  if (auto v = json::parse(body)) parsed = std::move(*v);
  const json::Value& value = unwrap_single_element_array(parsed);

  std::string detail;
  const json::Value* error = member(value, "error");
  if (const std::string* message = as_string(member(error, "message"))) {
    detail = *message;
  } else if (const std::string* text = as_string(error)) {
    detail = *text;
  }

  std::string out = status_sentence(status, detail, value);
  if (detail.empty()) return out;
  out += " (";
  out += text::truncate_characters(detail, text::kOutsideTextCharacters);
  out += ')';
  return out;
}

}  // namespace lumivane::core::ai
