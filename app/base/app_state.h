#pragma once

// The application state: made once at setup and shared, by reference, by every command,
// task and scheme request until the process ends. It is never replaced and has no lock
// of its own: what never changes is const, and each slot that changes carries its own
// lock or atomic, which its owner takes briefly.
//
// Each subsystem owns its slots. One that needs a slot adds it here as a member of its
// own type (kept in the subsystem's files), made empty by the constructor, and its
// commands reach it through `AppHandle::state()`.

#include <filesystem>
#include <memory>

#include "app/ai/accounts_slot.h"
#include "app/ai/ai_setup_slot.h"
#include "app/assistant/assistant_slots.h"
#include "app/commands/chosen_paths.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/mcp/mcp_slot.h"
#include "app/report/report_slot.h"
#include "app/report/template_cache.h"
#include "app/scan_review/scan_review_slot.h"
#include "app/secrets/secret_store.h"
#include "app/segmentation/job_list.h"
#include "app/settings/settings_hooks.h"
#include "app/update/update_slot.h"
#include "app/voice/voice_slots.h"
#include "app/workspace/workspace_slot.h"
#include "core/library/resource_dirs.h"
#include "core/library/study_library.h"
#include "core/pixels/frame_cache.h"
#include "core/render/thumbnail_cache.h"
#include "core/runtime/job_slot.h"
#include "core/runtime/memory_budget.h"

namespace lumivane::app {

struct AppState {
  AppState(std::filesystem::path data_dir_in, const std::filesystem::path& secrets_dir,
           library::ResourceDirs resources_in, std::unique_ptr<library::StudyLibrary> library_in);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const library::ResourceDirs resources;
  const std::filesystem::path data_dir;
  SecretStore secrets;
  const std::shared_ptr<library::StudyLibrary> library;
  // Frames decoded for thumbnails, frames and volumes, within 512 MiB of samples.
  const std::shared_ptr<pixels::FrameCache> frame_cache;
  // What the scheme's decodes may allocate at once (the process's budget; tests point it
  // at a small one).
  runtime::MemoryBudget* decode_budget = &runtime::decode_budget();

  AssistantSlots assistant;
  VoiceSlots voice;
  runtime::JobSlot import_cancel;  // the running import
  ChosenPaths chosen_paths;        // the last open dialog's or drop's paths that are not UTF-8
  render::ThumbnailCache thumbnails;
  ReportSlot report_run;
  ReportTemplateCache report_templates;
  ScanReviewSlot scan_review;
  JobList anatomy_jobs;  // segmentation and screening
  SettingsSlot settings;
  WorkspaceSlot workspace;
  LocalRuntimeSlot local_runtime;
  // After the slots its tool calls touch, so that the server stops before they go.
  McpSlot mcp;
  // After the slots its sign-in tasks use, so that it waits for them before they go.
  AccountsSlot accounts;
  // After the slots its background work uses, so that it waits for that work.
  AiSetupSlot ai_setup;
  // Last, so that its task stops before the rest of the state goes.
  UpdateSlot updates;
};

}  // namespace lumivane::app
