#include "app/mcp/mcp_slot.h"

namespace lumivane::app {

McpSlot::~McpSlot() {
  shut_down();
}

void McpSlot::wait_for_runs() {
  std::unique_lock lock(runs_mutex);
  runs_ended.wait(lock, [this] { return runs == 0; });
}

void McpSlot::shut_down() {
  wait_for_runs();
  std::unique_ptr<core::mcp::McpHttpServer> stopping;
  {
    std::lock_guard lock(server_mutex);
    stopping = std::move(server);
  }
}

}  // namespace lumivane::app
