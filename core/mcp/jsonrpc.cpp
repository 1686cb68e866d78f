/*
 * Answers one parsed JSON-RPC message of the Model Context Protocol: a message goes in as a JSON
 * value and its response comes out as another, with no reading or writing of a connection here.
 * handle_mcp_request checks the message, then picks by method name among the ping, the handshake,
 * the tool list and the tool call. A tool call runs through the executor held in the caller's
 * state, and its output is turned into content items. Failures take two forms: a bad message or
 * unknown method gives a JSON-RPC error, while a failed tool call gives an ordinary result marked
 * isError.
 */
#include "core/mcp/jsonrpc.h"

#include <string>
#include <utility>

#include "core/assistant/tool_output.h"
#include "protocol/json/json.h"
#include "protocol/tools/tool_validation.h"
#include "protocol/tools/viewer_tools.h"

namespace lumivane::core::mcp {

namespace {

using Kind = json::Value::Kind;

constexpr std::string_view kServerName = "lumivane-dicom-viewer";
constexpr std::string_view kServerVersion = "0.2.0";
constexpr std::string_view kDefaultProtocol = "2025-06-18";
constexpr std::string_view kKnownProtocols[] = {"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::string_view kInstructions =
    "Control the connected Lumivane DICOM viewer. Read get_viewer_state before acting and "
    "verify tool results. Studies and series use session aliases, not DICOM identifiers. "
    "Image numbers start at 1. Use capture_viewport for the actual active image pixels and "
    "visible annotations. No source files or raw metadata are exposed.";
// Not a row of VIEWER_TOOLS: list_mcp_tools adds its entry by hand and call_tool answers it
// directly, so both must use this same name.
constexpr std::string_view kListViewers = "list_viewers";

json::Value text(std::string_view s) {
  return json::Value(std::string(s));
}

// Gives null for a null value, a value that is not an object, or an absent key, so callers can
// look into optional params without checking first. The pointer refers into `value` and must not
// outlive it.
const json::Value* member_of(const json::Value* value, std::string_view key) {
  if (value == nullptr || value->kind() != Kind::object) return nullptr;
  return value->as_object().find(key);
}

json::Value text_item(std::string s) {
  json::Object item;
  item.insert_or_assign("type", text("text"));
  item.insert_or_assign("text", json::Value(std::move(s)));
  return json::Value(std::move(item));
}

json::Value content_result(json::Array content) {
  json::Object result;
  result.insert_or_assign("content", json::Value(std::move(content)));
  return json::Value(std::move(result));
}

// Agrees on a protocol version: a known one is echoed, anything else gets the default. Asked for
// "2025-03-26" it answers "2025-03-26"; asked for "2030-01-01", for a number, or with no params at
// all, it answers "2025-06-18".
json::Value initialize_result(const json::Value* params) {
  std::string_view version = kDefaultProtocol;
  const json::Value* asked = member_of(params, "protocolVersion");
  if (asked != nullptr && asked->kind() == Kind::string) {
    for (std::string_view known : kKnownProtocols) {
      if (asked->as_string() == known) version = known;
    }
  }
  json::Object tools;
  tools.insert_or_assign("listChanged", json::Value(false));
  json::Object capabilities;
  capabilities.insert_or_assign("tools", json::Value(std::move(tools)));
  json::Object info;
  info.insert_or_assign("name", text(kServerName));
  info.insert_or_assign("version", text(kServerVersion));
  json::Object result;
  result.insert_or_assign("protocolVersion", text(version));
  result.insert_or_assign("capabilities", json::Value(std::move(capabilities)));
  result.insert_or_assign("serverInfo", json::Value(std::move(info)));
  result.insert_or_assign("instructions", text(kInstructions));
  return json::Value(std::move(result));
}

json::Value list_viewers_entry() {
  json::Object schema;
  schema.insert_or_assign("type", text("object"));
  schema.insert_or_assign("properties", json::Value(json::Object()));
  schema.insert_or_assign("additionalProperties", json::Value(false));
  json::Object hints;
  hints.insert_or_assign("readOnlyHint", json::Value(true));
  hints.insert_or_assign("openWorldHint", json::Value(false));
  json::Object entry;
  entry.insert_or_assign("name", text(kListViewers));
  entry.insert_or_assign("description",
                         text("List the connected viewer (the desktop app has exactly one)."));
  entry.insert_or_assign("inputSchema", json::Value(std::move(schema)));
  entry.insert_or_assign("annotations", json::Value(std::move(hints)));
  return json::Value(std::move(entry));
}

// The hints and texts come from the table row, but the schema is looked up by the row's name.
json::Value tool_entry(const tools::ViewerToolSpec& row) {
  json::Object hints;
  hints.insert_or_assign("readOnlyHint", json::Value(row.read_only));
  hints.insert_or_assign("destructiveHint", json::Value(row.destructive));
  hints.insert_or_assign("openWorldHint", json::Value(row.open_world));
  json::Object entry;
  entry.insert_or_assign("name", text(row.name));
  entry.insert_or_assign("title", text(row.title));
  entry.insert_or_assign("description", text(row.description));
  entry.insert_or_assign("inputSchema", tools::tool_input_schema(row.name));
  entry.insert_or_assign("annotations", json::Value(std::move(hints)));
  return json::Value(std::move(entry));
}

// The list travels as JSON text inside one text item, not as nested JSON: the item's text is an
// array with one object, whose id is "main" and title "Lumivane".
json::Value list_viewers_result() {
  json::Object viewer;
  viewer.insert_or_assign("id", text("main"));
  viewer.insert_or_assign("title", text("Lumivane"));
  json::Array viewers;
  viewers.emplace_back(std::move(viewer));
  json::Array content;
  content.push_back(text_item(json::to_json(json::Value(std::move(viewers)))));
  return content_result(std::move(content));
}

// Each failure found here comes back as a tool error result, so the caller wraps it as a
// successful JSON-RPC response and the client can read the message as tool output.
json::Value call_tool(const McpServerState& state, const json::Value* params,
                      const core::runtime::StopFlag& stop) {
  const json::Value* name = member_of(params, "name");
  if (name == nullptr || name->kind() != Kind::string) {
    return mcp_tool_error_result("A tool name is required.");
  }
  const std::string& tool = name->as_string();
  // Comes before the executor check, so this tool answers even when no executor is set.
  if (tool == kListViewers) return list_viewers_result();
  const json::Value* given = member_of(params, "arguments");
  // Absent and null arguments both become an empty object. Any other kind, even an array or a
  // string, is passed on unchanged, and the tool name is not checked against the table here
  // either.
  const json::Value arguments =
      given == nullptr || given->is_null() ? json::Value(json::Object()) : *given;

  if (!state.executor) return mcp_tool_error_result("The viewer action was cancelled.");
  auto value = assistant::run_viewer_tool(*state.executor, tool, arguments, stop, state.time_limit);
  if (!value) {
    // A stopped action gets the same fixed text as a missing executor; other failures pass on
    // their own message.
    if (value.error().kind == core::FailureKind::stopped)
      return mcp_tool_error_result("The viewer action was cancelled.");
    return mcp_tool_error_result(value.error().message);
  }
  auto parts = assistant::viewer_output_to_content(tool, *value);
  if (!parts) return mcp_tool_error_result(parts.error());
  json::Array content;
  for (json::Value& item : ::lumivane::assistant::tool_content_to_values(std::move(*parts))) {
    content.push_back(std::move(item));
  }
  return content_result(std::move(content));
}

// Checks only the envelope: "jsonrpc" must be the string "2.0" (the number 2.0 is refused) and
// "method" a string that is not empty. The kinds of "id" and "params" are not looked at.
// handle_mcp_request relies on this when it reads the method without a null check.
bool is_valid_message(const json::Value& message) {
  if (message.kind() != Kind::object) return false;
  const json::Value* version = message.as_object().find("jsonrpc");
  const json::Value* method = message.as_object().find("method");
  return version != nullptr && version->kind() == Kind::string && version->as_string() == "2.0" &&
         method != nullptr && method->kind() == Kind::string && !method->as_string().empty();
}

}  // namespace

json::Value jsonrpc_result_response(json::Value id, json::Value result) {
  json::Object response;
  response.insert_or_assign("jsonrpc", text("2.0"));
  response.insert_or_assign("id", std::move(id));
  response.insert_or_assign("result", std::move(result));
  return json::Value(std::move(response));
}

json::Value jsonrpc_error_response(json::Value id, int code, std::string_view message) {
  json::Object error;
  error.insert_or_assign("code", json::Value(static_cast<std::int64_t>(code)));
  error.insert_or_assign("message", text(message));
  json::Object response;
  response.insert_or_assign("jsonrpc", text("2.0"));
  response.insert_or_assign("id", std::move(id));
  response.insert_or_assign("error", json::Value(std::move(error)));
  return json::Value(std::move(response));
}

// Belongs in the "result" of a response, unlike jsonrpc_error_response, which builds a whole
// response with "error" in place of "result".
json::Value mcp_tool_error_result(std::string_view message) {
  json::Array content;
  content.push_back(text_item(std::string(message)));
  json::Object result;
  result.insert_or_assign("isError", json::Value(true));
  result.insert_or_assign("content", json::Value(std::move(content)));
  return json::Value(std::move(result));
}

// The extra place reserved is for list_viewers, which goes first; the table's rows follow in their
// own order.
json::Value list_mcp_tools() {
  json::Array entries;
  entries.reserve(tools::kViewerToolCount + 1);
  entries.push_back(list_viewers_entry());
  for (const tools::ViewerToolSpec& row : tools::VIEWER_TOOLS) entries.push_back(tool_entry(row));
  json::Object result;
  result.insert_or_assign("tools", json::Value(std::move(entries)));
  return json::Value(std::move(result));
}

// Gives no value when nothing is to be sent back, which happens only for a valid message without
// an id.
std::optional<json::Value> handle_mcp_request(const McpServerState& state,
                                              const json::Value& message,
                                              const core::runtime::StopFlag& stop) {
  // Read before the validity check so that a refused message still gets its own id back. When the
  // message is not an object or has no id, the error carries a null id.
  const json::Value* id_value = member_of(&message, "id");
  if (!is_valid_message(message)) {
    return jsonrpc_error_response(id_value ? *id_value : json::Value(), kInvalidRequest,
                                  "Invalid request.");
  }
  // A message without an id is a notification: it gets no answer and its method is not run, not
  // even tools/call. An "id" that is present but null does not count as absent and is answered.
  if (id_value == nullptr) return std::nullopt;
  json::Value id = *id_value;
  const std::string& method = message.as_object().find("method")->as_string();
  const json::Value* params = message.as_object().find("params");
  if (method == "ping") return jsonrpc_result_response(std::move(id), json::Value(json::Object()));
  if (method == "initialize")
    return jsonrpc_result_response(std::move(id), initialize_result(params));
  if (method == "tools/list") return jsonrpc_result_response(std::move(id), list_mcp_tools());
  if (method == "tools/call") {
    // The flag of this one request is used when the caller gave one; an empty flag falls back to
    // the one in the state.
    return jsonrpc_result_response(std::move(id),
                                   call_tool(state, params, stop ? stop : state.stopped));
  }
  return jsonrpc_error_response(std::move(id), kMethodNotFound, "Method not found.");
}

}  // namespace lumivane::core::mcp
