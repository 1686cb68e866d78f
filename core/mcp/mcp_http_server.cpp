#include "core/mcp/mcp_http_server.h"

#include <httplib.h>

#include <optional>
#include <utility>

#include "core/mcp/endpoint.h"
#include "core/mcp/http_connections.h"
#include "protocol/text/unsigned_decimal.h"

namespace lumivane::core::mcp {

namespace {

constexpr const char* kPath = "/mcp";

// The request being served on this worker: the handlers reach it here, since
// cpp-httplib hands them only the request and the response.
thread_local ServedRequest* served_here = nullptr;

// cpp-httplib's reading and answering of one request, on a connection that
// HttpConnections keeps.
class RequestReader final : public httplib::Server {
 public:
  bool serve(httplib::Stream& stream, bool last, bool& client_closes) {
    return process_request(stream, last, client_closes, nullptr);
  }
};

// The header's value whole: get_header_value hands out a C string, which a NUL byte in
// the value would cut short.
std::optional<std::string> header(const httplib::Request& request, const char* name) {
  const auto [first, last] = request.headers.equal_range(name);
  if (first == last) return std::nullopt;
  return first->second;
}

bool repeated(const httplib::Request& request, const char* name) {
  return request.headers.count(name) > 1;
}

// Whether the length lines, if any, frame the body one way: each a plain decimal number,
// all the same. Anything else is refused before the body is read, since the connection
// layer and the reader could each take a different length as the body's end.
bool length_is_sound(const httplib::Request& request) {
  const auto [first, last] = request.headers.equal_range("Content-Length");
  for (auto line = first; line != last; ++line) {
    const std::string& length = line->second;
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos ||
        length != first->second) {
      return false;
    }
  }
  return true;
}

void send(httplib::Response& response, HttpAnswer answer) {
  response.status = answer.status;
  if (!answer.allow.empty()) response.set_header("Allow", answer.allow);
  if (!answer.content_type.empty()) response.set_header("Content-Type", answer.content_type);
  response.body = std::move(answer.body);
}

// An answer given before the request was read whole: the connection ends with it.
void send_last(httplib::Response& response, HttpAnswer answer) {
  send(response, std::move(answer));
  response.set_header("Connection", "close");
}

// Whether the request declares a body longer than the limit (or a length too large to
// read).
bool declares_too_much(const httplib::Request& request) {
  if (!request.has_header("Content-Length")) return false;
  // A sound length (length_is_sound) is all digits.
  return !text::parse_unsigned_decimal(request.get_header_value("Content-Length"), kMaxMcpBodyBytes,
                                       text::LeadingPlus::refused);
}

void serve_post(const McpServerState& state, const httplib::Request& request,
                httplib::Response& response, const httplib::ContentReader& content) {
  ServedRequest& served = *served_here;
  // Refused before any of the body is read, and so is a request that the guard refuses:
  // neither holds a worker longer than its headers took. (A refused body of undeclared
  // length thus gets the guard's answer even when it would pass the limit.)
  if (!length_is_sound(request)) {
    response.status = 400;
    response.set_header("Connection", "close");
    return;
  }
  if (declares_too_much(request)) return send_last(response, body_too_large());
  const McpRequestHeaders headers{header(request, "Host"), header(request, "Origin"),
                                  header(request, "Authorization"),
                                  repeated(request, "Host") || repeated(request, "Origin")};
  if (auto refusal = mcp_request_guard(headers, state.token, state.port)) {
    return send_last(response, std::move(*refusal));
  }
  // Read up to the limit and no further: a body over it is refused without being held
  // whole.
  std::string body;
  bool over = false;
  const bool read = content([&](const char* data, std::size_t size) {
    if (body.size() + size > kMaxMcpBodyBytes) {
      over = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (over || response.status == 413) return send_last(response, body_too_large());
  if (!read) {
    response.status = 400;
    response.set_header("Connection", "close");
    return;
  }
  served.keep_connection();
  // A client that hangs up ends its tool calls at once.
  send(response, handle_mcp_post(state, headers, body, served.hang_up_flag()));
}

}  // namespace

struct McpHttpServer::Impl {
  std::shared_ptr<const McpServerState> state;
  RequestReader reader;
  std::unique_ptr<HttpConnections> connections;
};

std::expected<std::unique_ptr<McpHttpServer>, std::string> McpHttpServer::start(
    std::shared_ptr<const McpServerState> state, core::runtime::JobGroup::Mark serving) {
  auto impl = std::make_unique<Impl>();
  impl->state = state;
  RequestReader& reader = impl->reader;
  // What the answers announce: the connections are kept as HttpConnections keeps them.
  reader.set_keep_alive_timeout(kIdleConnectionTime.count());
  reader.set_keep_alive_max_count(kMaxRequestsPerConnection);
  reader.set_payload_max_length(kMaxMcpBodyBytes);

  reader.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.path != kPath) {
      response.status = 404;
    } else if (request.method == "POST") {
      return httplib::Server::HandlerResponse::Unhandled;
    } else if (request.method == "GET" || request.method == "HEAD" || request.method == "DELETE") {
      send(response, reject_non_post_mcp(request.method == "HEAD"));
    } else {
      response.status = 405;
      response.set_header("Allow", "POST, GET, HEAD, DELETE");
    }
    // A body the request may carry is not read.
    response.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

  const McpServerState* shared = state.get();
  reader.Post(kPath, [shared](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& content) {
    serve_post(*shared, request, response, content);
  });

  const std::uint16_t port = state->port;
  auto connections = HttpConnections::listen(
      port,
      [&reader](httplib::Stream& stream, ServedRequest& request, bool last, bool& client_closes) {
        served_here = &request;
        const bool sound = reader.serve(stream, last, client_closes);
        served_here = nullptr;
        return sound;
      },
      std::move(serving));
  if (!connections) {
    return std::unexpected("The MCP server could not listen on port " + std::to_string(port) +
                           ": " + connections.error());
  }
  impl->connections = std::move(*connections);
  return std::unique_ptr<McpHttpServer>(new McpHttpServer(std::move(impl)));
}

McpHttpServer::McpHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void McpHttpServer::stop() {
  if (impl_->state->stopped) impl_->state->stopped->store(true);
  impl_->connections->stop();
}

McpHttpServer::~McpHttpServer() {
  stop();
  impl_->connections.reset();
}

std::uint16_t McpHttpServer::port() const {
  return impl_->state->port;
}

bool McpHttpServer::ended() const {
  return impl_->connections->ended();
}

}  // namespace lumivane::core::mcp
