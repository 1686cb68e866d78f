/*
 * Gathers the answer text from a finished reply by walking its output items and their content
 * parts.
 */
#include "core/ai/responses.h"

#include "core/ai/json_access.h"

namespace lumivane::core::ai {

std::string collect_output_text(const ResponsesReply& reply) {
  std::string text;
  const json::Array* output = array_member(reply, "output");
  if (output == nullptr) return text;
  for (const json::Value& item : *output) {
    // Function calls and reasoning items are passed over here, so a reply that only calls tools
    // gives an empty text.
    if (!is_text(member(item, "type"), "message")) continue;
    const json::Array* content = array_member(item, "content");
    if (content == nullptr) continue;
    for (const json::Value& part : *content) {
      if (!is_text(member(part, "type"), "output_text")) continue;
      if (const std::string* piece = string_member(part, "text")) text += *piece;
    }
  }
  return text;
}

}  // namespace lumivane::core::ai
