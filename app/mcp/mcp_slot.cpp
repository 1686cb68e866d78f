#include "app/mcp/mcp_slot.h"

#include <utility>

namespace lumivane::app {

McpSlot::McpSlot(core::runtime::JobNode& parent)
    : serving(parent),
      stop_live(serving.link([this] {
        std::lock_guard lock(live_mutex);
        if (live != nullptr) live->stop();
      })),
      runs(parent) {}

McpSlot::~McpSlot() {
  runs.join();
  std::lock_guard lock(server_mutex);
  set_server(nullptr);
}

void McpSlot::set_server(std::unique_ptr<core::mcp::McpHttpServer> next) {
  std::unique_ptr<core::mcp::McpHttpServer> old = std::move(server);
  {
    std::lock_guard lock(live_mutex);
    live = next.get();
    // A server started as the tree stops is stopped at once.
    if (live != nullptr && serving.stop_flag()->load()) live->stop();
  }
  server = std::move(next);
  // The old server goes outside the short lock: it waits for its threads.
  old.reset();
}

void McpSlot::wait_for_runs() {
  runs.join();
}

}  // namespace lumivane::app
