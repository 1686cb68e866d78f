/*
 * Translates a Responses request into a chat-completions body. The input items are walked once, in
 * order, by a translation state that gathers system texts, appends messages and holds back images
 * from tool results until the results are finished. Signatures are collected before the walk and
 * the system message is put in front after it. The remaining settings are then copied or adapted,
 * some of them depending on the dialect.
 */
#include "core/ai/chat_completions/request.h"

#include <string_view>
#include <vector>

#include "core/ai/chat_completions/gemini_schema.h"
#include "core/ai/chat_completions/messages.h"
#include "core/ai/json_access.h"
#include "core/ai/tool_definitions.h"
#include "protocol/json/json.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {
namespace {

// Gemini checks that each step of tool calls carries the signature of the thinking that
// led to it; a call without a recorded one may say that it has none to give.
constexpr std::string_view kSkipThoughtSignature = "skip_thought_signature_validator";

// State for the translation of one request. Items must be added in input order, because calls
// attach to the last message and tool results look up names that earlier calls recorded.
struct Translation {
  bool gemini;
  std::vector<std::string> system_texts;
  json::Array messages;
  json::Array pending_images;  // parts that tool results returned, for one user message
  // Call id to function name, filled by each call and read by its result. A repeated id keeps the
  // latest name.
  std::map<std::string, std::string> call_names;
  // Call id to thought signature; stays empty without the Gemini dialect.
  std::map<std::string, std::string> reasoning_details;

  // Sends the held images as one user message. Going through `push_chat_message` lets a user
  // message that follows join it.
  void flush_pending_images() {
    if (pending_images.empty()) return;
    push_chat_message(messages, ObjectBuilder()
                                    .set("role", "user")
                                    .set("content", json::Value(std::move(pending_images)))
                                    .take());
    // A moved-from array has no guaranteed content, so it is reset before more images are
    // collected.
    pending_images = {};
  }

  // System and developer texts are set aside for the single leading system message, wherever they
  // stood in the input. Assistant messages keep only their text, and one without text adds
  // nothing.
  void add_message(const InputMessage& m) {
    if (m.role == "system" || m.role == "developer") {
      system_texts.push_back(join_part_texts(m.parts, "\n"));
      return;
    }
    if (m.role == "assistant") {
      std::string text = join_part_texts(m.parts, "");
      if (!text.empty()) {
        push_chat_message(messages,
                          ObjectBuilder().set("role", "assistant").set("content", text).take());
      }
      return;
    }
    json::Value content;
    // A lone text stays a plain string, so two such user messages merge with a blank line instead
    // of turning into a parts array.
    if (m.parts.size() == 1 && m.parts[0].kind == ContentPart::Kind::text) {
      content = json::Value(m.parts[0].text);
    } else {
      json::Array parts;
      for (const ContentPart& p : m.parts) {
        parts.push_back(p.kind == ContentPart::Kind::text ? chat_text_part(p.text)
                                                          : chat_image_part(p.text));
      }
      content = json::Value(std::move(parts));
    }
    push_chat_message(
        messages, ObjectBuilder().set("role", "user").set("content", std::move(content)).take());
  }

  // Adds the call to the current assistant message, or starts a new one. Consecutive calls thus
  // share one message, and a call right after assistant text joins that text.
  void add_function_call(const InputFunctionCall& call) {
    call_names[call.call_id] = call.name;
    auto parsed = json::parse(call.arguments);
    // Arguments that do not parse to an object, such as "" or "[1]", are sent as "{}". Valid ones
    // keep their original text and are not written anew.
    std::string arguments =
        parsed && parsed->kind() == json::Value::Kind::object ? call.arguments : "{}";

    ObjectBuilder tool_call;
    tool_call.set("id", call.call_id)
        .set("type", "function")
        .set("function",
             ObjectBuilder().set("name", call.name).set("arguments", std::move(arguments)).take());

    // Points into `messages`, so nothing may be appended to the array while it is in use.
    json::Value* last = messages.empty() ? nullptr : &messages.back();
    if (gemini) {
      // True unless the last message is an assistant one that already has calls. For two calls in
      // a row without recorded signatures, the first gets the skip marker and the second gets
      // none.
      const bool first_of_step = last == nullptr || !is_text(member(*last, "role"), "assistant") ||
                                 array_member(*last, "tool_calls") == nullptr;
      std::optional<std::string> signature;
      // A recorded signature is sent for any call that has one, not just the first of a step.
      if (auto found = reasoning_details.find(call.call_id); found != reasoning_details.end()) {
        signature = found->second;
      } else if (first_of_step) {
        signature = std::string(kSkipThoughtSignature);
      }
      if (signature) {
        tool_call.set(
            "extra_content",
            ObjectBuilder()
                .set("google", ObjectBuilder().set("thought_signature", *signature).take())
                .take());
      }
    }

    if (last && is_text(member(*last, "role"), "assistant")) {
      json::Value* calls = last->as_object().find("tool_calls");
      if (calls && calls->kind() == json::Value::Kind::array) {
        calls->as_array().push_back(tool_call.take());
      } else {
        last->as_object().insert_or_assign("tool_calls",
                                           json::Value(json::Array{tool_call.take()}));
      }
      return;
    }
    ObjectBuilder message;
    message.set("role", "assistant");
    // Null content is written out for other servers; with the Gemini dialect the field is left
    // off.
    if (!gemini) message.set("content", json::Value());
    message.set("tool_calls", json::Value(json::Array{tool_call.take()}));
    messages.push_back(message.take());
  }

  // Writes the tool message at once but only queues its images, because the tool message takes
  // just text here.
  void add_function_call_output(const InputFunctionCallOutput& output) {
    std::vector<ContentPart> parts = read_content_parts(&output.output);
    std::string text = join_part_texts(parts, "\n");
    // These point into `parts`, which must stay unchanged until the images are queued at the end.
    std::vector<const std::string*> images;
    for (const ContentPart& p : parts) {
      if (p.kind == ContentPart::Kind::image) images.push_back(&p.text);
    }
    // Gives an image-only result some text that points to the user message carrying the image.
    if (text.empty() && !images.empty()) text = "The result is the image that follows.";

    ObjectBuilder tool;
    tool.set("role", "tool").set("tool_call_id", output.call_id).set("content", std::move(text));
    const auto name = call_names.find(output.call_id);
    const bool named = name != call_names.end() && !name->second.empty();
    if (gemini && named) tool.set("name", name->second);
    messages.push_back(tool.take());

    if (images.empty()) return;
    // The label ties each image to its result once they are in separate messages; the call id
    // serves when no name is known.
    const std::string& label = named ? name->second : output.call_id;
    pending_images.push_back(chat_text_part("Image returned by " + label + ":"));
    for (const std::string* url : images) pending_images.push_back(chat_image_part(*url));
  }
};

// The function form gains a level: {"type": "function", "name": "f"} becomes {"type": "function",
// "function": {"name": "f"}}. A missing or unrecognised choice becomes "auto".
json::Value tool_choice_of(const json::Value* choice) {
  if (is_text(choice, "required") || is_text(choice, "none")) return *choice;
  if (is_text(member(choice, "type"), "function")) {
    if (const std::string* name = as_string(member(choice, "name"))) {
      return ObjectBuilder()
          .set("type", "function")
          .set("function", ObjectBuilder().set("name", *name).take())
          .take();
    }
  }
  return json::Value("auto");
}

// Moves the flat `name`, `strict` and `schema` fields under `json_schema`. No value means that the
// body gets no `response_format`, as for a plain text format.
std::optional<json::Value> response_format_of(const json::Value* format, bool gemini) {
  const std::string* type = as_string(member(format, "type"));
  if (type == nullptr) return std::nullopt;
  if (*type == "json_object") return ObjectBuilder().set("type", "json_object").take();
  if (*type != "json_schema") return std::nullopt;

  ObjectBuilder spec;
  const std::string* name = as_string(member(format, "name"));
  spec.set("name", name ? *name : std::string("response"));
  // Copied only when it is a boolean; otherwise it is left out and the server's default applies.
  if (auto strict = as_bool(member(format, "strict"))) spec.set("strict", json::Value(*strict));
  const json::Value* given = member(format, "schema");
  json::Value schema = given ? *given : json::Value();
  if (gemini && schema.kind() == json::Value::Kind::object) {
    // Removes these two keys at the top level only; nested schemas are left as they are.
    schema.as_object().swap_remove("$schema");
    schema.as_object().swap_remove("$id");
  }
  spec.set("schema", std::move(schema));
  return ObjectBuilder().set("type", "json_schema").set("json_schema", spec.take()).take();
}

// Maps every effort to one of three levels. Anything not listed, including "high" itself and
// unknown names, becomes "high".
std::string gemini_effort(const std::string& effort) {
  if (effort == "low" || effort == "none" || effort == "minimal") return "low";
  if (effort == "medium") return "medium";
  return "high";
}

}  // namespace

// Maps item ids to signatures, taking only reasoning items in the format that the reply reader
// writes. When an id repeats, the last item wins.
std::map<std::string, std::string> collect_gemini_reasoning_details(const InputItems& items) {
  std::map<std::string, std::string> details;
  for (const json::Value& item : items) {
    if (!is_text(member(item, "type"), "reasoning") ||
        !is_text(member(item, "format"), "google-gemini-v1"))
      continue;
    const std::string* id = string_member(item, "id");
    const std::string* content = string_member(item, "encrypted_content");
    if (id && content) details[*id] = *content;
  }
  return details;
}

json::Value responses_to_chat_completions(const ResponsesBody& request, bool gemini_dialect) {
  Translation t{gemini_dialect, {}, {}, {}, {}, {}};
  // Instructions are added before the items are read, so they lead the system message. Blank ones
  // are skipped.
  if (const std::string* instructions = string_member(request, "instructions");
      instructions && !text::trim_white_space(*instructions).empty())
    t.system_texts.push_back(*instructions);

  const InputItems items = request_input_items(member(request, "input"));
  // Collected ahead of the walk, so a call finds its signature wherever the reasoning item stands
  // in the input.
  if (gemini_dialect) t.reasoning_details = collect_gemini_reasoning_details(items);

  for (const json::Value& value : items) {
    const InputItem item = read_input_item(value);
    // Tool results do not flush, so the results of several calls stay next to each other. Two
    // results with images followed by a user text give tool, tool, then one user message with both
    // images and the text.
    if (std::holds_alternative<InputMessage>(item) ||
        std::holds_alternative<InputFunctionCall>(item))
      t.flush_pending_images();
    if (const auto* m = std::get_if<InputMessage>(&item)) {
      t.add_message(*m);
    } else if (const auto* call = std::get_if<InputFunctionCall>(&item)) {
      t.add_function_call(*call);
    } else if (const auto* output = std::get_if<InputFunctionCallOutput>(&item)) {
      t.add_function_call_output(*output);
    }
  }
  // Covers input that ends with tool results, whose images would otherwise be lost.
  t.flush_pending_images();

  // Joins the instructions and all system texts, in order, into one message at the front. Without
  // any, no system message is sent.
  if (!t.system_texts.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < t.system_texts.size(); ++i) {
      if (i > 0) joined += "\n\n";
      joined += t.system_texts[i];
    }
    t.messages.insert(
        t.messages.begin(),
        ObjectBuilder().set("role", "system").set("content", std::move(joined)).take());
  }

  ObjectBuilder body;
  const json::Value* model = member(request, "model");
  body.set("model", model ? *model : json::Value());
  body.set("messages", json::Value(std::move(t.messages)));

  json::Array tools;
  if (const json::Array* given = array_member(request, "tools"))
    tools = chat_tool_definitions(*given);
  if (gemini_dialect) {
    for (json::Value& tool : tools) {
      json::Value* parameters = tool.as_object().find("function")->as_object().find("parameters");
      *parameters = simplify_chat_tool_schema(*parameters);
    }
  }
  // The tool choice and the parallel setting are written only along with tools, so a request
  // without tools carries neither.
  if (!tools.empty()) {
    body.set("tools", json::Value(std::move(tools)));
    body.set("tool_choice", tool_choice_of(member(request, "tool_choice")));
    if (auto parallel = as_bool(member(request, "parallel_tool_calls")))
      body.set("parallel_tool_calls", json::Value(*parallel));
  }

  // A missing, negative or non-integer limit leaves `max_tokens` out.
  if (auto max_tokens = as_non_negative_integer(member(request, "max_output_tokens")))
    body.set("max_tokens", json::Value(*max_tokens));
  // The temperature is not sent with the Gemini dialect, even when the request sets one.
  if (const json::Value* temperature = member(request, "temperature");
      !gemini_dialect && temperature && temperature->is_number())
    body.set("temperature", *temperature);
  if (auto format = response_format_of(member(member(request, "text"), "format"), gemini_dialect))
    body.set("response_format", std::move(*format));
  // The effort is sent only with the Gemini dialect, and only when the request names one.
  if (gemini_dialect) {
    if (const std::string* effort = as_string(member(member(request, "reasoning"), "effort")))
      body.set("reasoning_effort", gemini_effort(*effort));
  }
  return body.take();
}

}  // namespace lumivane::core::ai
