// Reads arbitrary bytes as the AI providers' replies: the first byte picks the HTTP
// status, the rest is the body of a refused model call (each provider's reading of it)
// and of a model list (the providers' and ChatGPT's). Every sentence is valid UTF-8 and
// quotes at most 300 characters of the provider's detail; a model list names no more
// models than it holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ai/anthropic/reply.h"
#include "core/ai/chat_completions/reply.h"
#include "core/ai/chatgpt/backend_request.h"
#include "core/ai/provider_error.h"
#include "core/ai/setup/connection_checks.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

using namespace lumivane;
using namespace lumivane::core::ai;

namespace {

constexpr std::uint16_t kStatuses[] = {200, 400, 401, 402, 403, 404, 408, 413, 429, 500, 503, 529};
constexpr std::int64_t kNow = 1'760'000'000;
// The longest fixed sentence, with room for the quoted detail's parentheses.
constexpr std::size_t kLongestSentence = 200;

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

void check_sentence(std::string_view sentence) {
  if (!text::is_valid_utf8(sentence)) std::abort();
  if (characters(sentence) > kLongestSentence + 300) std::abort();
}

std::size_t array_size(const json::Value& value, std::string_view key) {
  if (value.kind() != json::Value::Kind::object) return 0;
  const json::Value* member = value.as_object().find(key);
  return member != nullptr && member->kind() == json::Value::Kind::array ? member->as_array().size()
                                                                         : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint16_t status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  check_sentence(map_provider_error(status, body).message);
  check_sentence(map_chatgpt_error(status, body, kNow).message);

  const auto parsed = json::parse(body);
  if (!parsed) return 0;
  const json::Value& value = unwrap_single_element_array(*parsed);
  if (value.kind() == json::Value::Kind::object) {
    if (const json::Value* error = value.as_object().find("error")) {
      const std::uint16_t anthropic = anthropic_error_status(*error);
      if (anthropic < 400 || anthropic > 599) std::abort();
    }
  }
  check_sentence(anthropic_error_failure(*parsed).message);
  check_sentence(map_body_error(*parsed).message);

  if (collect_listed_model_ids(*parsed).size() > array_size(*parsed, "data")) std::abort();
  SlugCursor cursor = chatgpt_model_list(*parsed);
  std::size_t slugs = 0;
  while (listed_model_slug(cursor)) ++slugs;
  if (slugs > array_size(*parsed, "models")) std::abort();
  return 0;
}
