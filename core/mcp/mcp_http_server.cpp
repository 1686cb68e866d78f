#include "core/mcp/mcp_http_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/mcp/endpoint.h"

namespace lumivane::core::mcp {

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kPath = "/mcp";
// Every tool call that waits for the viewer holds a thread.
constexpr std::size_t kServerThreads = 32;
// Idle keep-alive connections are closed soon, so that a stop does not wait long.
constexpr time_t kKeepAliveSeconds = 1;

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

void send(httplib::Response& response, const HttpAnswer& answer) {
  response.status = answer.status;
  if (!answer.allow.empty()) response.set_header("Allow", answer.allow);
  if (!answer.content_type.empty()) {
    response.set_content(answer.body, answer.content_type.c_str());
  } else {
    response.body.clear();
  }
}

// Only SO_REUSEADDR: the library's default adds SO_REUSEPORT.
void loopback_socket_options(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// Why binding the port failed, from a bind of our own (the library reports only false).
std::string bind_failure_text(std::uint16_t port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return std::generic_category().message(errno);
  loopback_socket_options(sock);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text = "the address could not be bound";
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(sock, 1) != 0) {
    text = std::generic_category().message(errno);
  }
  ::close(sock);
  return text;
}

}  // namespace

struct McpHttpServer::Impl {
  std::shared_ptr<const McpServerState> state;
  httplib::Server server;
  std::uint16_t port = 0;
};

std::expected<std::unique_ptr<McpHttpServer>, std::string> McpHttpServer::start(
    std::shared_ptr<const McpServerState> state) {
  auto impl = std::make_unique<Impl>();
  impl->state = state;
  httplib::Server& server = impl->server;
  server.set_socket_options(loopback_socket_options);
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_payload_max_length(kMaxMcpBodyBytes);

  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.path != kPath) {
      response.status = 404;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (request.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
    if (request.method == "GET" || request.method == "HEAD" || request.method == "DELETE") {
      send(response, reject_non_post_mcp(request.method == "HEAD"));
    } else {
      response.status = 405;
      response.set_header("Allow", "POST, GET, HEAD, DELETE");
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  const McpServerState* shared = state.get();
  server.Post(kPath, [shared](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& content) {
    // Read up to one byte past the limit and no further: a body over it is refused
    // without being held whole. A declared length over the limit is refused by the
    // library before anything is read.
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
    if (over || response.status == 413) return send(response, body_too_large());
    if (!read) {
      response.status = 400;
      return;
    }
    const McpRequestHeaders headers{header(request, "Host"), header(request, "Origin"),
                                    header(request, "Authorization")};
    send(response, handle_mcp_post(*shared, headers, body));
  });

  const std::uint16_t port = state->port;
  if (!server.bind_to_port(kLoopback, port)) {
    return std::unexpected("The MCP server could not listen on port " + std::to_string(port) +
                           ": " + bind_failure_text(port));
  }
  impl->port = port;
  return std::unique_ptr<McpHttpServer>(new McpHttpServer(std::move(impl)));
}

McpHttpServer::McpHttpServer(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)), ended_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::thread([server = &impl_->server, ended = ended_] {
    server->listen_after_bind();
    ended->store(true);
  });
}

McpHttpServer::~McpHttpServer() {
  if (impl_->state->stopped) impl_->state->stopped->store(true);
  // A stop before the serving loop has begun would be lost, so it is repeated until the
  // loop has ended.
  while (!ended_->load()) {
    impl_->server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (thread_.joinable()) thread_.join();
}

std::uint16_t McpHttpServer::port() const {
  return impl_->port;
}

}  // namespace lumivane::core::mcp
