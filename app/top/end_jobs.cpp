#include "app/top/end_jobs.h"

#include "app/assistant/assistant_slots.h"
#include "app/mcp/mcp_slot.h"

namespace lumivane::app {

void end_background_jobs(AppState& state) {
  // All asked first, so that they stop side by side.
  state.assistant->chat_job.stop();
  state.import_cancel.stop();
  // The MCP server's runs and tool calls use the handle too.
  state.mcp->shut_down();
  state.assistant->chat_job.join();
}

}  // namespace lumivane::app
