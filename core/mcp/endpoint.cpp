/*
 * Turns one HTTP POST, already split into headers and body, into an HttpAnswer. The body's size is
 * checked first, then the guard judges Host, Origin and bearer token, and only then is the body
 * parsed and passed to handle_mcp_request, once for an object or once per element of a batch.
 * Transport refusals carry their own HTTP status, while JSON-RPC errors travel inside a 200.
 * Nothing here keeps state between calls; token and port come from the caller's McpServerState.
 */
#include "core/mcp/endpoint.h"

#include <algorithm>
#include <utility>

#include "core/mcp/jsonrpc.h"
#include "protocol/json/json.h"
#include "protocol/text/unsigned_decimal.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::mcp {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kNotLocal = "Only local requests are allowed.";
constexpr std::string_view kNoToken = "A valid bearer token is required.";
constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kBatchTooLarge = "The batch holds too many messages.";
constexpr std::string_view kBatchAnswersTooLarge = "The answers to the batch are too large.";

// Space and tab pass as well as the printable characters, and so does an empty text; bytes of 127
// and above do not.
bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 32 || c > 126) && c != '\t') return false;
  }
  return true;
}

// The comparison is exact, so "LOCALHOST" or "localhost." is not local.
bool is_local_name(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost";
}

// True for an empty text too, which host_is_local relies on to accept "localhost:" with nothing
// after the colon.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

HttpAnswer http_error_json(int status, std::string_view message) {
  json::Object object;
  object.insert_or_assign("error", json::Value(std::string(message)));
  return {status, std::string(kJson), json::to_json(json::Value(std::move(object))), {}};
}

HttpAnswer json_answer(const json::Value& value) {
  return {200, std::string(kJson), json::to_json(value), {}};
}

// Only a last colon followed by digits alone splits off a port: with port 8080, "localhost:8080"
// and "localhost" pass and "localhost:81" does not. In "localhost:abc" the whole text stays the
// name, which is_local_name then refuses.
bool host_is_local(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  std::optional<std::string_view> port_text;
  if (const std::size_t colon = host.rfind(':');
      colon != std::string_view::npos && all_digits(host.substr(colon + 1))) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  if (!is_local_name(name)) return false;
  if (port_text && !port_text->empty()) {
    // A port too large for 16 bits is not compared.
    const auto value = text::parse_unsigned_decimal(*port_text, 65535, text::LeadingPlus::refused);
    if (value && *value != port) return false;
  }
  return true;
}

// The port of an origin is not compared, unlike that of Host. An origin with another scheme, or
// the literal "null", is refused, as is one with a second colon after the host.
bool origin_is_local(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return is_local_name(rest);
  return is_local_name(rest.substr(0, colon)) &&
         rest.substr(colon + 1).find(':') == std::string_view::npos;
}

// The elements one after another, each response written out as it comes, so that the
// answer is held once and its bound is known before the next element runs.
HttpAnswer batch_answer(const McpServerState& state, const json::Array& batch,
                        const core::runtime::StopFlag& stop) {
  if (batch.size() > kMaxBatchMessages) {
    return json_answer(jsonrpc_error_response(json::Value(), kInvalidRequest, kBatchTooLarge));
  }
  std::string answer = "[";
  for (const json::Value& element : batch) {
    auto response = handle_mcp_request(state, element, stop);
    // A message without a response adds nothing, not even a comma.
    if (!response) continue;
    if (answer.size() > 1) answer += ',';
    answer += json::to_json(*response);
    // The 1 is the closing bracket still to come. Passing the bound discards the answers gathered
    // so far, but the elements already handled have run.
    if (answer.size() + 1 > kMaxBatchAnswerBytes) {
      return json_answer(
          jsonrpc_error_response(json::Value(), kInvalidRequest, kBatchAnswersTooLarge));
    }
  }
  // Only the opening bracket is there, so no element had a response: 202 with an empty body
  // instead of "[]".
  if (answer.size() == 1) return {202, {}, {}, {}};
  answer += ']';
  return {200, std::string(kJson), std::move(answer), {}};
}

}  // namespace

HttpAnswer body_too_large() {
  return {413, std::string(kPlainText), "The request is too large.", {}};
}

HttpAnswer server_closing() {
  return http_error_json(503, kServerClosingText);
}

HttpAnswer reject_non_post_mcp(bool head) {
  HttpAnswer answer{405, std::string(kPlainText),
                    head ? std::string() : "This MCP server answers POST requests only.", "POST"};
  return answer;
}

[[gnu::noinline]] bool tokens_equal(std::string_view presented, std::string_view expected) {
  const std::size_t longer = std::max(presented.size(), expected.size());
  // Starting from the XOR of the lengths keeps a token from equalling itself with zero bytes
  // appended, since the loop pads the shorter one with zeros: lengths 1 and 2 start at 3. Being
  // volatile, it keeps the compiler from ending the loop at the first difference.
  volatile std::size_t difference = presented.size() ^ expected.size();
  for (std::size_t i = 0; i < longer; ++i) {
    const unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    difference = difference | static_cast<std::size_t>(a ^ b);
  }
  return difference == 0;
}

std::optional<HttpAnswer> mcp_request_guard(const McpRequestHeaders& headers,
                                            std::string_view token, std::uint16_t port) {
  if (headers.host_or_origin_repeated || !headers.host || !is_visible_ascii(*headers.host) ||
      !host_is_local(*headers.host, port)) {
    return http_error_json(403, kNotLocal);
  }
  // An Origin that is not visible ASCII cannot be judged local, so it is refused too.
  if (headers.origin && (!is_visible_ascii(*headers.origin) || !origin_is_local(*headers.origin))) {
    return http_error_json(403, kNotLocal);
  }
  const std::optional<std::string>& auth = headers.authorization;
  // The scheme is matched case-sensitively with its one space; further white space around the
  // token is trimmed before the comparison. The prefix test must come before substr, which throws
  // when its start lies past the end.
  if (!auth || !is_visible_ascii(*auth) || auth->size() < kBearer.size() ||
      !auth->starts_with(kBearer) ||
      !tokens_equal(text::trim_white_space(std::string_view(*auth).substr(kBearer.size())), token)) {
    return http_error_json(401, kNoToken);
  }
  return std::nullopt;
}

HttpAnswer handle_mcp_post(const McpServerState& state, const McpRequestHeaders& headers,
                           std::string_view body, const core::runtime::StopFlag& stop) {
  if (body.size() > kMaxMcpBodyBytes) return body_too_large();
  // The guard runs before the parser, so a body from a refused caller is never parsed.
  if (auto refusal = mcp_request_guard(headers, state.token, state.port)) return *refusal;
  auto parsed = json::parse(body);
  if (!parsed) return json_answer(jsonrpc_error_response(json::Value(), kParseError, "Parse error."));
  const json::Value& value = *parsed;
  if (value.kind() == json::Value::Kind::object) {
    auto response = handle_mcp_request(state, value, stop);
    if (!response) return {202, {}, {}, {}};
    return json_answer(*response);
  }
  // An empty array is no batch: it falls through to the invalid request below, as do bare strings,
  // numbers and other scalars.
  if (value.kind() == json::Value::Kind::array && !value.as_array().empty()) {
    return batch_answer(state, value.as_array(), stop);
  }
  return json_answer(jsonrpc_error_response(json::Value(), kInvalidRequest, "Invalid request."));
}

}  // namespace lumivane::core::mcp
