/*
 * Takes one chat request to a settled exchange or an error, through validation, the check for a
 * full conversation, optional routing and the tool loop. A request without an image is routed
 * first, and routing may settle the turn by itself; one with an image goes straight to the loop.
 * The loop works on a local history that replaces the conversation's items only after it succeeds.
 * Sizes are UTF-16 units of compact JSON, both for the full check and for trimming the on-device
 * history.
 */
#include "core/assistant/chat_turn.h"

#include <utility>

#include "core/ai/json_access.h"
#include "core/assistant/message_routing.h"
#include "core/assistant/veltra_loop.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::assistant {

namespace {

constexpr std::string_view kPngPrefix = "data:image/png;base64,";

bool is_base64_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The prefix is 22 bytes long, so the minimum of 23 asks for at least one character of data after
// it. Sizes are tested first, which keeps the character scan bounded.
bool is_valid_image(std::string_view image) {
  if (image.size() < kMinImageBytes || image.size() > kMaxImageBytes) return false;
  if (!image.starts_with(kPngPrefix)) return false;
  for (char c : image.substr(kPngPrefix.size())) {
    if (!is_base64_character(c)) return false;
  }
  return true;
}

std::size_t item_units(const json::Value& item) {
  return text::utf16_length(json::to_json(item));
}

bool is_user_message(const json::Value& item) {
  return ai::is_text(ai::member(item, "role"), "user");
}

// Without an image the content is a plain string; with one it is an array of a text part and a
// picture part. strip_old_images relies on that "input_image" type to find the picture later.
json::Value user_item(const std::string& message, const std::optional<std::string>& image) {
  json::Object item;
  item.insert_or_assign("role", json::Value("user"));
  if (!image) {
    item.insert_or_assign("content", json::Value(message));
    return json::Value(std::move(item));
  }
  json::Object text;
  text.insert_or_assign("type", json::Value("input_text"));
  text.insert_or_assign("text", json::Value(message));
  json::Object picture;
  picture.insert_or_assign("type", json::Value("input_image"));
  picture.insert_or_assign("image_url", json::Value(*image));
  picture.insert_or_assign("detail", json::Value("auto"));
  item.insert_or_assign("content", json::Value(json::Array{json::Value(std::move(text)),
                                                           json::Value(std::move(picture))}));
  return json::Value(std::move(item));
}

json::Value message_item(std::string_view role, std::string content) {
  json::Object item;
  item.insert_or_assign("role", json::Value(std::string(role)));
  item.insert_or_assign("content", json::Value(std::move(content)));
  return json::Value(std::move(item));
}

}  // namespace

// Trimming comes before counting, so a message of white space alone has 0 units and is refused
// even when it carries a valid image.
std::expected<std::string, AiError> validate_chat_request(const ChatRequest& request) {
  const std::string_view message = text::trim_white_space(request.message);
  const std::size_t units = text::utf16_length(message);
  const bool valid =
      units >= 1 && units <= kMaxMessageUnits && (!request.image || is_valid_image(*request.image));
  if (!valid) {
    return std::unexpected(
        AiError{core::FailureKind::invalid_data, std::string(kInvalidRequestText)});
  }
  return std::string(message);
}

// Three items of 10 units each give 2 brackets, 2 commas and 30 units, so 34. The empty case is
// split off because size() - 1 would wrap around on an unsigned zero.
std::size_t conversation_units(const json::Array& items) {
  std::size_t units = 2 + (items.empty() ? 0 : items.size() - 1);  // brackets and commas
  for (const json::Value& item : items) units += item_units(item);
  return units;
}

// The two limits differ at the edge: the 24th exchange already fills the conversation, while
// exactly 18,000,000 units still leave it open.
bool conversation_is_full(const Conversation& conversation) {
  return conversation.exchanges >= kMaxExchanges ||
         conversation_units(conversation.items) > kMaxConversationUnits;
}

json::Value strip_old_images(const json::Value& item) {
  json::Value copy = item;
  if (copy.kind() != json::Value::Kind::object) return copy;
  for (std::string_view key : {std::string_view("content"), std::string_view("output")}) {
    json::Value* parts = copy.as_object().find(key);
    // Content that is a plain string has no parts to replace and stays as it is.
    if (parts == nullptr || parts->kind() != json::Value::Kind::array) continue;
    for (json::Value& part : parts->as_array()) {
      if (!ai::is_text(ai::member(part, "type"), "input_image")) continue;
      json::Object text;
      text.insert_or_assign("type", json::Value("input_text"));
      text.insert_or_assign("text", json::Value(std::string(kOldImageText)));
      part = json::Value(std::move(text));
    }
  }
  return copy;
}

// Each stripped item is measured once, then the start moves forward until the rest fits. With a
// budget of 100 and items of 40 (user), 30, 20 (user) and 25 units, the whole is 2 + 3 + 115 =
// 120; cutting to the second user message leaves 2 + 1 + 45 = 48, which fits.
json::Array fit_conversation_to_budget(const json::Array& items, std::size_t budget) {
  json::Array stripped;
  std::vector<std::size_t> units;
  for (const json::Value& item : items) {
    stripped.push_back(strip_old_images(item));
    units.push_back(item_units(stripped.back()));
  }
  std::size_t first = 0;  // the oldest item kept
  for (;;) {
    const std::size_t kept = stripped.size() - first;
    std::size_t total = 2 + (kept == 0 ? 0 : kept - 1);
    for (std::size_t i = first; i < stripped.size(); ++i) total += units[i];
    if (total <= budget) break;
    std::size_t next = first + 1;
    while (next < stripped.size() && !is_user_message(stripped[next])) ++next;
    // No later user message to cut at, so nothing is kept rather than a history that starts on an
    // answer.
    if (next >= stripped.size()) return {};
    first = next;
  }
  return json::Array(std::make_move_iterator(stripped.begin() + static_cast<std::ptrdiff_t>(first)),
                     std::make_move_iterator(stripped.end()));
}

void record_chat_message(Conversation& conversation, std::string message, std::string answer,
                         std::optional<NavigatorOperation> last_operation) {
  conversation.items.push_back(message_item("user", std::move(message)));
  conversation.items.push_back(message_item("assistant", std::move(answer)));
  ++conversation.exchanges;
  conversation.last_repeatable_operation = std::move(last_operation);
}

core::runtime::Task<std::expected<void, AiError>> run_chat_turn(ChatRequest request,
                                                                const TurnContext& context,
                                                                Conversation& conversation,
                                                                core::runtime::StopFlag stop) {
  auto message = validate_chat_request(request);
  if (!message) co_return std::unexpected(std::move(message.error()));
  if (conversation_is_full(conversation)) {
    co_return std::unexpected(
        AiError{core::FailureKind::too_large, std::string(kConversationFullText)});
  }
  // A copy, so that a failure in the loop leaves the conversation's own value alone; it is written
  // back at the end.
  std::optional<NavigatorOperation> last_operation = conversation.last_repeatable_operation;

  std::optional<std::string> attachment = request.image;
  std::string suffix;
  if (!request.image) {
    // The attachment and suffix are handed to routing because both are read again below, when the
    // user item for the loop is built.
    RoutingState state{*message, request.view, last_operation, attachment, suffix};
    auto routing = route_chat_message(state, context, conversation, stop);
    auto routed = co_await routing;
    if (!routed) co_return std::unexpected(std::move(routed.error()));
    // A settled turn returns before the history, the exchange count and the "done" event below are
    // touched.
    if (*routed == Routed::settled) co_return std::expected<void, AiError>{};
  }

  // The budget covers the earlier items alone. The new user item is added afterwards, so its image
  // is not stripped and its size is not counted.
  json::Array history = context.on_device
                            ? fit_conversation_to_budget(conversation.items, kOnDeviceHistoryUnits)
                            : conversation.items;
  history.push_back(user_item(*message + suffix, attachment));
  LoopInputs inputs{context.model_client, context.model_id, *context.viewer_executor,
                    context.event_sink,   history,          last_operation,
                    std::move(stop),      context.on_device};
  auto looping = run_veltra_tool_loop(inputs);
  auto looped = co_await looping;
  if (!looped) co_return std::unexpected(std::move(looped.error()));

  // On the device this also makes the trimming last: items cut for the budget and images stripped
  // from the history are gone from the conversation for later turns.
  conversation.items = std::move(history);
  ++conversation.exchanges;
  conversation.last_repeatable_operation = std::move(last_operation);
  if (context.event_sink) context.event_sink(events::chat_event::Done{});
  co_return std::expected<void, AiError>{};
}

}  // namespace lumivane::core::assistant
