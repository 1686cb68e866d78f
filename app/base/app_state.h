#pragma once

// The application state: made once at setup and shared, by reference, by every command,
// task and scheme request until the process ends. It is never replaced and has no lock
// of its own: what never changes is const, and each slot that changes carries its own
// lock or atomic, which its owner takes briefly.
//
// Each subsystem owns its slots, of types kept in its own files. The state names each type
// by a declaration only; the top (app/top/app_state.cpp), which sees every type whole,
// makes each slot empty and ends it. Commands reach a slot through `AppHandle::state()`.
// The members end in the reverse of their order here, which the comments on the later
// ones rely on.

#include <filesystem>
#include <memory>

#include "core/library/resource_dirs.h"
#include "core/library/study_library.h"
#include "core/pixels/frame_cache.h"
#include "core/render/thumbnail_cache.h"
#include "core/runtime/running_job.h"
#include "core/runtime/memory_budget.h"

namespace lumivane::core::brevix {
class BrevixResultCache;
}

namespace lumivane::app {

class ChosenPaths;
class SecretStore;
struct AccountsSlot;
struct AiSetupSlot;
struct AssistantSlots;
struct AnatomyJobList;
struct LabelVolumeCache;
struct LocalRuntimeSlot;
struct McpSlot;
struct ReportSlot;
struct ReportTemplateCache;
struct ScanReviewSlot;
struct SettingsSlot;
struct UpdateSlot;
struct VoiceSlots;
struct WorkspaceSlot;

struct AppState {
  AppState(std::filesystem::path data_dir_in, const std::filesystem::path& secrets_dir,
           core::library::ResourceDirs resources_in,
           std::unique_ptr<core::library::StudyLibrary> library_in);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const core::library::ResourceDirs resources;
  const std::filesystem::path data_dir;
  const std::unique_ptr<SecretStore> secrets;
  const std::shared_ptr<core::library::StudyLibrary> library;
  // Frames decoded for thumbnails, frames and volumes, within 512 MiB of samples and
  // counted in the decode budget.
  const std::shared_ptr<core::pixels::FrameCache> frame_cache;
  // What the scheme's decodes, their answers and the cached frames may hold at once (the
  // process's budget; tests point it at a small one, the cache still counted in the
  // process's unless `set_decode_budget` moves it too).
  core::runtime::MemoryBudget* decode_budget = &core::runtime::decode_budget();
  // Points the decodes and the frame cache at `budget`, which must outlive the state or
  // be replaced first; the cached frames and label volumes are dropped.
  void set_decode_budget(core::runtime::MemoryBudget& budget);

  const std::unique_ptr<AssistantSlots> assistant;
  const std::unique_ptr<VoiceSlots> voice;
  core::runtime::RunningJob import_cancel;  // the running import
  // The last open dialog's or drop's paths that are not UTF-8.
  const std::unique_ptr<ChosenPaths> chosen_paths;
  core::render::ThumbnailCache thumbnails;
  const std::unique_ptr<ReportSlot> report_run;
  const std::unique_ptr<ReportTemplateCache> report_templates;
  const std::unique_ptr<ScanReviewSlot> scan_review;
  const std::unique_ptr<AnatomyJobList> anatomy_jobs;  // segmentation, screening, X-ray
  // The decoded label volumes of the /anatomy route.
  const std::unique_ptr<LabelVolumeCache> label_volumes;
  // The last X-ray anatomy results with their maps, for the overlay route.
  const std::unique_ptr<core::brevix::BrevixResultCache> brevix_results;
  const std::unique_ptr<SettingsSlot> settings;
  const std::unique_ptr<WorkspaceSlot> workspace;
  const std::unique_ptr<LocalRuntimeSlot> local_runtime;
  // After the slots its tool calls touch, so that the server stops before they go.
  const std::unique_ptr<McpSlot> mcp;
  // After the slots its sign-in tasks use, so that it waits for them before they go.
  const std::unique_ptr<AccountsSlot> accounts;
  // After the slots its background work uses, so that it waits for that work.
  const std::unique_ptr<AiSetupSlot> ai_setup;
  // Last, so that its task stops before the rest of the state goes.
  const std::unique_ptr<UpdateSlot> updates;
};

}  // namespace lumivane::app
