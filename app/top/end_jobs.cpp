#include "app/top/end_jobs.h"

#include "app/assistant/assistant_slots.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/mcp/mcp_slot.h"
#include "app/report/report_slot.h"
#include "app/scan_review/scan_review_slot.h"
#include "app/segmentation/job_list.h"
#include "app/voice/voice_commands.h"
#include "app/voice/voice_slots.h"

namespace lumivane::app {

void end_background_jobs(AppState& state) {
  const auto review = existing_review_service(*state.scan_review);
  // All asked first, so that they stop side by side.
  state.assistant->chat_job.stop();
  if (review) review->pause();
  stop_voice_session(*state.voice);
  state.report_run->job.stop();
  cancel_all_anatomy_jobs(*state.anatomy_jobs);
  state.local_runtime->download_jobs.stop_all();
  state.import_cancel.stop();
  // The MCP server's runs and tool calls use the handle too.
  state.mcp->shut_down();
  state.assistant->chat_job.join();
  if (review) review->close();
  state.voice->session_job.join();
  state.report_run->job.join();
  end_anatomy_jobs(*state.anatomy_jobs);
  state.local_runtime->download_jobs.end_all();
}

}  // namespace lumivane::app
