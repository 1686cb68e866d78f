// The state's making and ending: here in the top, since they need every slot's type whole.

#include "app/base/app_state.h"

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
#include "app/secrets/secret_store.h"
#include "app/segmentation/anatomy_job_list.h"
#include "app/segmentation/saved_results.h"
#include "app/settings/settings_hooks.h"
#include "app/update/update_slot.h"
#include "app/voice/voice_slots.h"
#include "app/workspace/workspace_slot.h"
#include "core/brevix/result_cache.h"

namespace lumivane::app {

AppState::AppState(std::filesystem::path data_dir_in, const std::filesystem::path& secrets_dir,
                   core::library::ResourceDirs resources_in,
                   std::unique_ptr<core::library::StudyLibrary> library_in)
    : resources(std::move(resources_in)),
      data_dir(std::move(data_dir_in)),
      // Made in place: the store cannot move. Its probe is a job of the root.
      secrets(new SecretStore(open_secret_store(secrets_dir, jobs.mark()))),
      library(std::move(library_in)),
      frame_cache(
          std::make_shared<core::pixels::FrameCache>(core::pixels::FrameCache::kDefaultBudget)),
      chosen_paths(std::make_unique<ChosenPaths>()),
      report_templates(std::make_unique<ReportTemplateCache>()),
      label_volumes(std::make_unique<LabelVolumeCache>()),
      brevix_results(std::make_unique<core::brevix::BrevixResultCache>()),
      settings(std::make_unique<SettingsSlot>()),
      workspace(std::make_unique<WorkspaceSlot>(jobs)),
      local_runtime(std::make_unique<LocalRuntimeSlot>(jobs)),
      ai_setup(std::make_unique<AiSetupSlot>(jobs)),
      accounts(std::make_unique<AccountsSlot>(jobs)),
      assistant(std::make_unique<AssistantSlots>(jobs)),
      voice(std::make_unique<VoiceSlots>(jobs)),
      report_run(std::make_unique<ReportSlot>(jobs)),
      scan_review(std::make_unique<ScanReviewSlot>(jobs)),
      anatomy_jobs(std::make_unique<AnatomyJobList>(jobs)),
      mcp(std::make_unique<McpSlot>(jobs)),
      updates(std::make_unique<UpdateSlot>(jobs)),
      member_threads_stop(jobs.link([this] {
        secrets->stop();
        if (library) library->stop_background();
      })) {
  frame_cache->count_in(decode_budget);
  if (library) {
    if (auto job = jobs.mark()) library->count_background_in(std::move(*job));
  }
}

void AppState::set_decode_budget(core::runtime::MemoryBudget& budget) {
  decode_budget = &budget;
  frame_cache->count_in(&budget);
  label_volumes->clear();
}

void AppState::end_work() {
  // Nothing can start under a stopped root, so one stop and one join end everything.
  jobs.stop();
  jobs.join();
}

// Only once `end_work` has ended: the members go in any order, with nothing running.
AppState::~AppState() = default;

}  // namespace lumivane::app
