/*
 * Builds a Messages body from a Responses request in stages. Input items are first turned into
 * blocks, with system text gathered apart and neighbours of one role merged. `pair_tool_results`
 * then reorders the user messages so that tool calls are answered where the API demands it. Tools,
 * temperature and output settings are added last, each only when the request gives something to
 * write. Tool ids pass through `anthropic_tool_id` for calls and results alike, which keeps them
 * matching.
 */
#include "core/ai/anthropic/request.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/ai/anthropic/content_blocks.h"
#include "core/ai/anthropic/output_schema.h"
#include "core/ai/input_items.h"
#include "core/ai/json_access.h"
#include "core/ai/tool_definitions.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {
namespace {

// The Messages API requires `max_tokens`, so a value has to be sent even when the request names no
// limit.
constexpr std::uint64_t kDefaultMaxTokens = 4096;

// For system and assistant content, where parts of other kinds are dropped.
json::Array text_blocks_of(const std::vector<ContentPart>& parts) {
  json::Array blocks;
  for (const ContentPart& p : parts) {
    if (p.kind != ContentPart::Kind::text) continue;
    if (auto block = text_block(p.text)) blocks.push_back(std::move(*block));
  }
  return blocks;
}

// For user messages and tool results, which can hold more than text; a part without a block form
// is skipped.
json::Array blocks_of(const std::vector<ContentPart>& parts) {
  json::Array blocks;
  for (const ContentPart& p : parts) {
    if (auto block = content_part_to_block(p)) blocks.push_back(std::move(*block));
  }
  return blocks;
}

json::Value tool_use_block(const InputFunctionCall& call) {
  auto parsed = json::parse(call.arguments);
  // The API wants an object here, while the call holds JSON text: `{"q":1}` is passed on as an
  // object, but `[1]`, an empty string or malformed text becomes an empty object. The call itself
  // is kept so that its result still has something to answer.
  json::Value input = parsed && parsed->kind() == json::Value::Kind::object
                          ? std::move(*parsed)
                          : json::Value(json::Object());
  return ObjectBuilder()
      .set("type", "tool_use")
      .set("id", anthropic_tool_id(call.call_id))
      .set("name", call.name)
      .set("input", std::move(input))
      .take();
}

json::Value tool_result_block(const InputFunctionCallOutput& output) {
  ObjectBuilder block;
  block.set("type", "tool_result").set("tool_use_id", anthropic_tool_id(output.call_id));
  // A text output is written as a plain string and anything else as a list of blocks. When neither
  // yields content the member is left out, which the API accepts for a tool that returned nothing.
  if (const std::string* text = as_string(&output.output)) {
    if (text_block(*text)) block.set("content", *text);
  } else {
    json::Array content = blocks_of(read_content_parts(&output.output));
    if (!content.empty()) block.set("content", json::Value(std::move(content)));
  }
  return block.take();
}

// The blocks that an unmatched tool result stands for as plain user content.
void add_unmatched_result_content(const json::Value& block, json::Array& others) {
  // The API refuses a `tool_result` without a matching `tool_use`, so only the content is kept, as
  // ordinary blocks. A result without content adds nothing.
  const json::Value* content = member(block, "content");
  if (const std::string* text = as_string(content)) {
    if (auto b = text_block(*text)) others.push_back(std::move(*b));
  } else if (const json::Array* elements = as_array(content)) {
    for (const json::Value& e : *elements) others.push_back(e);
  }
}

// Every `tool_use` answered in the next user message: matched results first, then
// results for the calls left unanswered, then the rest of the message.
std::vector<AnthropicMessage> pair_tool_results(std::vector<AnthropicMessage> messages) {
  std::vector<AnthropicMessage> out;
  std::vector<std::string> pending;
  for (AnthropicMessage& m : messages) {
    if (m.role == "assistant") {
      // The ids must be read before the blocks are moved away. Replacing `pending` loses no call,
      // because the caller has merged neighbouring assistant messages and each user message
      // between them clears the list.
      pending = tool_use_ids(m.blocks);
      append_message_blocks(out, m.role, std::move(m.blocks));
      continue;
    }
    json::Array results;
    json::Array others;
    for (json::Value& block : m.blocks) {
      if (!is_text(member(block, "type"), "tool_result")) {
        others.push_back(std::move(block));
        continue;
      }
      const std::string* id = string_member(block, "tool_use_id");
      auto found = std::find(pending.begin(), pending.end(), id ? *id : std::string());
      if (found != pending.end()) {
        // Each id is answered once; a second result for the same call finds no match and is kept
        // as plain content.
        pending.erase(found);
        results.push_back(std::move(block));
      } else {
        add_unmatched_result_content(block, others);
      }
    }
    for (const std::string& id : pending) results.push_back(missing_tool_result_block(id));
    pending.clear();
    // Other content has to follow the results, since the API expects the results at the start of
    // the message.
    for (json::Value& b : others) results.push_back(std::move(b));
    append_message_blocks(out, m.role, std::move(results));
  }
  // The conversation ended on an assistant message with open calls, so a user message is added to
  // answer them.
  if (!pending.empty()) {
    json::Array missing;
    for (const std::string& id : pending) missing.push_back(missing_tool_result_block(id));
    append_message_blocks(out, "user", std::move(missing));
  }
  return out;
}

json::Value tool_choice_of(const json::Value& request) {
  const json::Value* choice = member(request, "tool_choice");
  ObjectBuilder out;
  // Returns early because "none" does not take the parallel setting that is added to the other
  // choices below.
  if (is_text(choice, "none")) return out.set("type", "none").take();
  if (is_text(choice, "required")) {
    out.set("type", "any");
  } else if (const std::string* name = as_string(member(choice, "name"));
             name && is_text(member(choice, "type"), "function")) {
    out.set("type", "tool").set("name", *name);
  } else {
    out.set("type", "auto");
  }
  // Only an explicit false switches parallel calls off; an absent or non-boolean value leaves the
  // API's default.
  if (as_bool(member(request, "parallel_tool_calls")) == false)
    out.set("disable_parallel_tool_use", json::Value(true));
  return out.take();
}

// Models before the effort setting refuse it.
bool takes_effort(const json::Value& request) {
  const std::string* model = string_member(request, "model");
  std::string id = model ? *model : std::string();
  // Brings the spellings of a model id to one form: "anthropic/claude-sonnet-4.5" loses its
  // prefix, its dot becomes a hyphen, and "claude-sonnet-4-5" then contains "sonnet-4-5".
  if (std::size_t slash = id.rfind('/'); slash != std::string::npos) id.erase(0, slash + 1);
  std::replace(id.begin(), id.end(), '.', '-');
  // Matched anywhere in the id. "-4-2025" catches dated ids such as "claude-sonnet-4-20250514",
  // which name no minor version. An id that matches nothing, even an empty one, counts as taking
  // the setting, so a new model needs no entry unless it refuses effort.
  constexpr std::array<std::string_view, 7> kWithout{
      "claude-3", "sonnet-4-5", "haiku-4-5", "opus-4-1", "opus-4-0", "sonnet-4-0", "-4-2025"};
  for (std::string_view w : kWithout)
    if (id.find(w) != std::string::npos) return false;
  return true;
}

// Narrows the request's scale to three levels: the lowest values share "low" and "xhigh" falls to
// "high". An unknown value gives none, and the setting is then left out.
std::optional<std::string> anthropic_effort(const json::Value& request) {
  const std::string* effort = as_string(member(member(request, "reasoning"), "effort"));
  if (effort == nullptr) return std::nullopt;
  if (*effort == "low" || *effort == "none" || *effort == "minimal") return "low";
  if (*effort == "medium") return "medium";
  if (*effort == "high" || *effort == "xhigh") return "high";
  return std::nullopt;
}

}  // namespace

void append_message_blocks(std::vector<AnthropicMessage>& messages, const std::string& role,
                           json::Array blocks) {
  // The API refuses most messages with empty content. Skipping them here also lets the messages on
  // either side merge if they share a role.
  if (blocks.empty()) return;
  if (!messages.empty() && messages.back().role == role) {
    for (json::Value& b : blocks) messages.back().blocks.push_back(std::move(b));
    return;
  }
  messages.push_back({role, std::move(blocks)});
}

std::vector<std::string> tool_use_ids(const json::Array& blocks) {
  std::vector<std::string> ids;
  for (const json::Value& b : blocks) {
    if (!is_text(member(b, "type"), "tool_use")) continue;
    if (const std::string* id = string_member(b, "id")) ids.push_back(*id);
  }
  return ids;
}

json::Value build_anthropic_request(const ResponsesBody& request) {
  json::Array system;
  if (const std::string* instructions = string_member(request, "instructions")) {
    if (auto block = text_block(*instructions)) system.push_back(std::move(*block));
  }

  std::vector<AnthropicMessage> messages;
  for (const json::Value& value : request_input_items(member(request, "input"))) {
    const InputItem item = read_input_item(value);
    if (const auto* m = std::get_if<InputMessage>(&item)) {
      // System and developer messages are lifted out of the conversation wherever they stand,
      // because the `messages` list is built with user and assistant roles only. Their text
      // follows the instructions in input order.
      if (m->role == "system" || m->role == "developer") {
        for (json::Value& b : text_blocks_of(m->parts)) system.push_back(std::move(b));
      } else if (m->role == "assistant") {
        append_message_blocks(messages, "assistant", text_blocks_of(m->parts));
      } else {
        append_message_blocks(messages, "user", blocks_of(m->parts));
      }
    } else if (const auto* call = std::get_if<InputFunctionCall>(&item)) {
      append_message_blocks(messages, "assistant", {tool_use_block(*call)});
    } else if (const auto* output = std::get_if<InputFunctionCallOutput>(&item)) {
      append_message_blocks(messages, "user", {tool_result_block(*output)});
    } else if (const auto* reasoning = std::get_if<InputReasoning>(&item)) {
      // Only reasoning that came from Anthropic carries this block; reasoning items from elsewhere
      // are dropped. The block is copied unchanged because its signature covers the thinking, and
      // it keeps its place before the calls that followed it.
      const json::Value* block = member(*reasoning->item, "anthropic");
      if (is_text(member(block, "type"), "thinking") ||
          is_text(member(block, "type"), "redacted_thinking"))
        append_message_blocks(messages, "assistant", {*block});
    }
  }
  // A cache marker covers the prompt up to and including its block, so one on the last block
  // covers the whole system text.
  if (!system.empty())
    system.back().as_object().insert_or_assign("cache_control", ephemeral_cache_control());
  // Runs after every item has been placed, since the result of a call may be several items away
  // from it.
  messages = pair_tool_results(std::move(messages));

  ObjectBuilder body;
  const json::Value* model = member(request, "model");
  body.set("model", model ? *model : json::Value());
  body.set("max_tokens", json::Value(as_non_negative_integer(member(request, "max_output_tokens"))
                                         .value_or(kDefaultMaxTokens)));
  if (!system.empty()) body.set("system", json::Value(std::move(system)));
  json::Array written;
  for (AnthropicMessage& m : messages) {
    written.push_back(ObjectBuilder()
                          .set("role", m.role)
                          .set("content", json::Value(std::move(m.blocks)))
                          .take());
  }
  body.set("messages", json::Value(std::move(written)));

  json::Array tools;
  if (const json::Array* given = array_member(request, "tools"))
    tools = anthropic_tool_definitions(*given);
  // A tool choice is meaningless without tools and is refused by the API, so both are written
  // together or not at all.
  if (!tools.empty()) {
    tools.back().as_object().insert_or_assign("cache_control", ephemeral_cache_control());
    body.set("tools", json::Value(std::move(tools)));
    body.set("tool_choice", tool_choice_of(request));
  }
  if (const json::Value* temperature = member(request, "temperature");
      temperature && temperature->is_number())
    body.set("temperature", *temperature);

  ObjectBuilder output_config;
  bool configured = false;
  // The effort is sent only if the request names a known level and the model accepts the setting;
  // otherwise it is dropped and the call still goes out.
  if (auto effort = anthropic_effort(request); effort && takes_effort(request)) {
    output_config.set("effort", *effort);
    configured = true;
  }
  if (const json::Value* format = member(member(request, "text"), "format");
      is_text(member(format, "type"), "json_schema")) {
    const json::Value* schema = member(format, "schema");
    output_config.set(
        "format",
        ObjectBuilder()
            .set("type", "json_schema")
            .set("schema", convert_anthropic_output_schema(schema ? *schema : json::Value()))
            .take());
    configured = true;
  }
  // Written only when a member was set, so that no empty object is sent.
  if (configured) body.set("output_config", output_config.take());
  return body.take();
}

}  // namespace lumivane::core::ai
