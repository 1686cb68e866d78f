// The state's making and ending: here in the top, since they need every slot's type whole.

#include "app/base/app_state.h"

#include <chrono>
#include <utility>

#include "app/ai/accounts_slot.h"
#include "app/ai/ai_setup_slot.h"
#include "app/assistant/assistant_slots.h"
#include "app/assistant/viewer_round_trip.h"
#include "app/commands/chosen_paths.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/mcp/mcp_slot.h"
#include "app/report/report_slot.h"
#include "app/report/template_cache.h"
#include "app/scan_review/scan_review_slot.h"
#include "app/scheme/request_pools.h"
#include "app/secrets/secret_store.h"
#include "app/segmentation/anatomy_job_list.h"
#include "app/segmentation/saved_results.h"
#include "app/settings/settings_hooks.h"
#include "app/update/update_slot.h"
#include "app/voice/voice_commands.h"
#include "app/voice/voice_slots.h"
#include "app/workspace/workspace_slot.h"
#include "core/brevix/result_cache.h"

namespace lumivane::app {

AppState::AppState(std::filesystem::path data_dir_in, const std::filesystem::path& secrets_dir,
                   core::library::ResourceDirs resources_in,
                   std::unique_ptr<core::library::StudyLibrary> library_in)
    : resources(std::move(resources_in)),
      data_dir(std::move(data_dir_in)),
      // Made in place: the store cannot move.
      secrets(new SecretStore(open_secret_store(secrets_dir))),
      library(std::move(library_in)),
      frame_cache(
          std::make_shared<core::pixels::FrameCache>(core::pixels::FrameCache::kDefaultBudget)),
      chosen_paths(std::make_unique<ChosenPaths>()),
      report_templates(std::make_unique<ReportTemplateCache>()),
      label_volumes(std::make_unique<LabelVolumeCache>()),
      brevix_results(std::make_unique<core::brevix::BrevixResultCache>()),
      settings(std::make_unique<SettingsSlot>()),
      workspace(std::make_unique<WorkspaceSlot>()),
      scheme_requests_end([] { wait_for_scheme_requests(); }),
      local_runtime(std::make_unique<LocalRuntimeSlot>()),
      ai_setup(std::make_unique<AiSetupSlot>()),
      accounts(std::make_unique<AccountsSlot>()),
      assistant(std::make_unique<AssistantSlots>()),
      voice(std::make_unique<VoiceSlots>()),
      report_run(std::make_unique<ReportSlot>()),
      scan_review(std::make_unique<ScanReviewSlot>()),
      anatomy_jobs(std::make_unique<AnatomyJobList>()),
      mcp(std::make_unique<McpSlot>()),
      updates(std::make_unique<UpdateSlot>()) {
  frame_cache->count_in(decode_budget);
}

void AppState::set_decode_budget(core::runtime::MemoryBudget& budget) {
  decode_budget = &budget;
  frame_cache->count_in(&budget);
  label_volumes->clear();
}

namespace {

void stop_jthread(std::jthread& thread) {
  thread.request_stop();
  if (thread.joinable()) thread.join();
}

// Its runs have ended: the server goes, which cancels its tool calls.
void stop_mcp_server(McpSlot& mcp) {
  std::unique_ptr<core::mcp::McpHttpServer> stopping;
  std::lock_guard lock(mcp.server_mutex);
  stopping = std::move(mcp.server);
}

// Sets every stop flag of the state's work; nothing waits yet.
void stop_work(AppState& s) {
  s.command_tasks.stop();
  s.import_cancel.stop();
  cancel_all_anatomy_jobs(*s.anatomy_jobs);
  s.assistant->chat_job.stop();
  close_pending_viewer_calls(s);
  stop_voice_session(*s.voice);
  s.report_run->job.stop();
  stop_scan_review(*s.scan_review);
  s.accounts->chatgpt_sign_in.cancel_pending();
  s.accounts->credits_connect.cancel_pending();
  s.accounts->tasks.stop();
  s.ai_setup->closing->store(true);
  s.ai_setup->tasks.stop();
  s.local_runtime->download_jobs.stop_all();
  s.local_runtime->watchdog.request_stop();
  s.mcp->runs.stop();
  s.updates->task.request_stop();
  s.workspace->exports.stop();
  s.workspace->restores.stop();
  s.workspace->share_imports.stop();
}

// Waits for every piece of the state's work, stopped by now.
void join_work(AppState& s) {
  s.command_tasks.join();
  s.import_cancel.join();
  end_anatomy_jobs(*s.anatomy_jobs);
  s.assistant->chat_job.join();
  s.voice->session_job.join();
  s.report_run->job.join();
  if (auto service = existing_review_service(*s.scan_review)) service->close();
  s.accounts->tasks.join();
  s.ai_setup->tasks.join();
  s.local_runtime->download_jobs.end_all();
  stop_jthread(s.local_runtime->watchdog);
  s.mcp->runs.join();
  stop_mcp_server(*s.mcp);
  stop_jthread(s.updates->task);
  s.workspace->exports.join();
  s.workspace->restores.join();
  s.workspace->share_imports.join();
  wait_for_scheme_requests();
}

// Whether any of the state's work runs: what a job's end started after its owner's wait.
bool work_runs(AppState& s) {
  using std::chrono::nanoseconds;
  return s.command_tasks.any() || !s.import_cancel.join_for(nanoseconds(0)) ||
         !s.assistant->chat_job.join_for(nanoseconds(0)) ||
         !s.voice->session_job.join_for(nanoseconds(0)) ||
         !s.report_run->job.join_for(nanoseconds(0)) || s.accounts->tasks.any() ||
         s.ai_setup->tasks.any() || s.mcp->runs.any() || s.workspace->exports.any() ||
         s.workspace->restores.any() || s.workspace->share_imports.any();
}

}  // namespace

void AppState::end_work() {
  // Every piece is stopped before any is waited for, so that no wait waits on work that
  // nothing has stopped; every wait happens while every member is whole, so the members'
  // order does not matter. Again while a round leaves work running, which an end started.
  do {
    stop_work(*this);
    join_work(*this);
  } while (work_runs(*this));
}

// Only once `end_work` has ended: the members go in any order, with nothing running.
AppState::~AppState() = default;

}  // namespace lumivane::app
