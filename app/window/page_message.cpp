/*
 * Converts between the page's JSON texts and the program's calls and replies. Reading checks the
 * outer object, the command name and the call id in that order and stops at the first fault; the
 * arguments pass through unchecked.
 */
#include "app/window/page_message.h"

#include <utility>

#include "protocol/json/json.h"

namespace lumivane::app::window {

std::expected<PageCall, std::string> read_page_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed)
    return std::unexpected("The command message is not JSON: " + parsed.error().message());
  if (parsed->kind() != json::Value::Kind::object) {
    return std::unexpected(std::string("The command message is not an object."));
  }
  json::Object& message = parsed->as_object();
  json::Value* name = message.find("cmd");
  if (name == nullptr || name->kind() != json::Value::Kind::string) {
    return std::unexpected(std::string("The command message names no command."));
  }
  json::Value* id = message.find("call");
  constexpr std::size_t kLongestId = 64;
  // An id of 64 bytes passes and one of 65 is refused. The empty test comes after the kind test,
  // because as_string() is meant for strings only.
  if (id == nullptr || id->kind() != json::Value::Kind::string || id->as_string().empty() ||
      id->as_string().size() > kLongestId) {
    return std::unexpected(std::string("The command message has no call id."));
  }
  PageCall page_call;
  page_call.id = std::move(id->as_string());
  page_call.call.name = std::move(name->as_string());
  if (json::Value* args = message.find("args")) page_call.call.arguments = std::move(*args);
  return page_call;
}

std::string page_reply_text(const CommandReply& reply) {
  // Both halves are JSON already: the answer as the reply conversion wrote it, or the
  // failure as a JSON string.
  std::string text = reply.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  // The text is joined without escaping, so `reply.json` must already be valid JSON. An empty one
  // becomes null, which keeps the whole text parseable: {"ok":true,"value":null}.
  text += reply.json.empty() ? "null" : reply.json;
  text += '}';
  return text;
}

}  // namespace lumivane::app::window
