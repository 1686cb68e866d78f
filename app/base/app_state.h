#pragma once

// The application state: made once at setup and shared, by reference, by every command,
// task and scheme request until the process ends. It is never replaced and has no lock
// of its own: what never changes is const, and each slot that changes carries its own
// lock or atomic, which its owner takes briefly.
//
// Each subsystem owns its slots, of types kept in its own files. The state names each type
// by a declaration only; the top (app/top/app_state.cpp), which sees every type whole,
// makes each slot empty and ends it. Commands reach a slot through `AppHandle::state()`.
//
// Every job of the state (each command's task, each slot's jobs) is made under its root,
// `jobs`, or under a slot's group beneath it (core/runtime/job_tree.h). Ending the program
// is one order, in both shells (app/base/managed_state.h): the door closes, `end_work`
// stops the root and joins it while every member is whole, the main thread's queue is
// drained, and only then is the state destroyed, its members in any order.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "core/library/resource_dirs.h"
#include "core/library/study_library.h"
#include "core/pixels/frame_cache.h"
#include "core/render/thumbnail_cache.h"
#include "core/runtime/job_group.h"
#include "core/runtime/memory_budget.h"
#include "core/runtime/running_job.h"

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

// What an import or a restore answers while another holds `AppState::import_cancel`.
inline constexpr std::string_view kImportBusyText = "An import is already running.";

struct AppState {
  AppState(std::filesystem::path data_dir_in, const std::filesystem::path& secrets_dir,
           core::library::ResourceDirs resources_in,
           std::unique_ptr<core::library::StudyLibrary> library_in);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Stops the root, which stops every command's task and every job of every slot, and
  // refuses every later start; then waits for everything under it. Called once the door
  // is closed, before the state is destroyed.
  void end_work();

  // The root of every job of the state. First, so that it goes last.
  core::runtime::JobGroup jobs{core::runtime::JobNode::Root{}};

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

  // The last open dialog's or drop's paths that are not UTF-8.
  const std::unique_ptr<ChosenPaths> chosen_paths;
  core::render::ThumbnailCache thumbnails;
  const std::unique_ptr<ReportTemplateCache> report_templates;
  // The decoded label volumes of the /anatomy route.
  const std::unique_ptr<LabelVolumeCache> label_volumes;
  // The last X-ray anatomy results with their maps, for the overlay route.
  const std::unique_ptr<core::brevix::BrevixResultCache> brevix_results;
  const std::unique_ptr<SettingsSlot> settings;
  const std::unique_ptr<WorkspaceSlot> workspace;
  const std::unique_ptr<LocalRuntimeSlot> local_runtime;
  const std::unique_ptr<AiSetupSlot> ai_setup;
  const std::unique_ptr<AccountsSlot> accounts;
  const std::unique_ptr<AssistantSlots> assistant;
  const std::unique_ptr<VoiceSlots> voice;
  const std::unique_ptr<ReportSlot> report_run;
  const std::unique_ptr<ScanReviewSlot> scan_review;
  const std::unique_ptr<AnatomyJobList> anatomy_jobs;  // segmentation, screening, X-ray
  core::runtime::RunningJob import_cancel{jobs};       // the running import or restore
  const std::unique_ptr<McpSlot> mcp;
  const std::unique_ptr<UpdateSlot> updates;
  // Every command, scheme request, MCP call and callback, from the moment it is taken
  // (the door's admission) to its answer. Its stop also stops the jobs the tasks wait on
  // (through their links).
  core::runtime::JobGroup command_tasks{jobs};
  // The tree's stop also stops the threads that members keep of their own: the credential
  // store's calls and probe (so that one that never answers cannot hold up the end), and
  // the library's sweep and checkpoints. Last, so that it goes before them.
  const core::runtime::JobGroup::Link member_threads_stop;
};

}  // namespace lumivane::app
