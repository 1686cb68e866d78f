// The state's making and ending: here in the top, since they need every slot's type whole.

#include "app/base/app_state.h"

#include <utility>

#include "app/ai/accounts_slot.h"
#include "app/ai/ai_setup_slot.h"
#include "app/assistant/assistant_slots.h"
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

// The members end in the reverse of their order in the header: the command tasks and the
// jobs first, then the scheme's requests, then what they all use.
AppState::~AppState() = default;

}  // namespace lumivane::app
