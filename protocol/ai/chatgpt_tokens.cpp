/*
 * Parses the stored sign-in text with the shared JSON reader, guided by the record's field table.
 */
#include "protocol/ai/chatgpt_tokens.h"

namespace lumivane::ai {

json::Result<ChatGptTokens> read_chatgpt_tokens_json(std::string_view text) {
  return json::from_json<ChatGptTokens>(text);
}

}  // namespace lumivane::ai

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::ChatGptTokens);
