#include "app/mcp/mcp_slot.h"

namespace lumivane::app {

McpSlot::~McpSlot() {
  runs.join();
  std::unique_ptr<core::mcp::McpHttpServer> stopping;
  {
    std::lock_guard lock(server_mutex);
    stopping = std::move(server);
  }
}

void McpSlot::wait_for_runs() {
  runs.join();
}

}  // namespace lumivane::app
