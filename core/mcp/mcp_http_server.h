#pragma once

// The loopback HTTP server of the MCP endpoint: bound to 127.0.0.1 alone, its
// connections kept by HttpConnections (http_connections.h) and its requests read and
// answered by cpp-httplib. POST "/mcp" goes to `handle_mcp_post`; GET, HEAD and DELETE
// "/mcp" get the 405 of `reject_non_post_mcp`; other methods on "/mcp" a bare 405; other
// paths a bare 404. Heads and chunked bodies that HTTP/1.1 does not let through are
// refused by HttpConnections before cpp-httplib reads them (request_framing.h). A POST
// whose length lines differ or are not plain numbers (400), whose declared body is over
// the limit, or that the guard refuses, is answered before its body is read, and its
// connection ends; a tool call ends as cancelled as soon as its client hangs up.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/mcp/server_state.h"
#include "core/runtime/job_group.h"

namespace lumivane::core::mcp {

class McpHttpServer {
 public:
  // Binds and starts serving, its threads counted as the job of `serving` until they have
  // ended; fails with "The MCP server could not listen on port N: " and the system's text.
  static std::expected<std::unique_ptr<McpHttpServer>, std::string> start(
      std::shared_ptr<const McpServerState> state, core::runtime::JobGroup::Mark serving);

  // Sets the state's stop flag (ending its tool calls) and stops accepting, and returns:
  // the server then answers every request it took (http_connections.h) and its threads
  // end. Safe from any thread, more than once.
  void stop();
  // Stops, and waits for the server's threads.
  ~McpHttpServer();
  McpHttpServer(const McpHttpServer&) = delete;
  McpHttpServer& operator=(const McpHttpServer&) = delete;

  std::uint16_t port() const;
  // True once the server stopped accepting, whether stopped or on its own.
  bool ended() const;

  struct Impl;

 private:
  explicit McpHttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumivane::core::mcp
