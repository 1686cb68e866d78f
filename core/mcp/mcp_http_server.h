#pragma once

// The loopback HTTP server of the MCP endpoint: bound to 127.0.0.1 alone, with
// SO_REUSEADDR only (never SO_REUSEPORT, which would let a second program share the
// port), serving each connection on a thread of its own pool. POST "/mcp" goes to
// `handle_mcp_post`; GET, HEAD and DELETE "/mcp" get the 405 of `reject_non_post_mcp`;
// other methods on "/mcp" a bare 405; other paths a bare 404.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "core/mcp/server_state.h"

namespace lumivane::core::mcp {

class McpHttpServer {
 public:
  // Binds and starts serving; fails with "The MCP server could not listen on port N: "
  // and the system's text.
  static std::expected<std::unique_ptr<McpHttpServer>, std::string> start(
      std::shared_ptr<const McpServerState> state);

  // Stops: sets the state's stop flag (ending its tool calls), stops accepting, lets the
  // open requests finish and waits for the serving thread.
  ~McpHttpServer();
  McpHttpServer(const McpHttpServer&) = delete;
  McpHttpServer& operator=(const McpHttpServer&) = delete;

  std::uint16_t port() const;
  // True once the serving thread has ended, whether stopped or on its own.
  bool ended() const { return ended_->load(); }

  struct Impl;

 private:
  explicit McpHttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<std::atomic<bool>> ended_;
  std::thread thread_;
};

}  // namespace lumivane::core::mcp
