/*
 * Four coroutine commands write the workspace to a chosen file or bring one back. They share one
 * path: `ready_state` yields the state or a refusal, a mark is taken in a job group, a native
 * dialog gives the file, and the work runs off the main thread. Exports go straight to the
 * blocking pool, while restores first claim the import slot, which they share with imports. The
 * marks feed the update guards, so each must be taken before the dialog opens and kept until the
 * answer.
 */
#include "app/workspace/archive_commands.h"

#include <functional>
#include <utility>

#include "app/base/app_state.h"
#include "app/base/command_spec.h"
#include "app/commands/library_commands.h"
#include "app/update/update_slot.h"
#include "app/workspace/workspace_slot.h"
#include "core/runtime/stop_flag.h"
#include "core/workspace/share_transfer.h"
#include "core/workspace/workspace_archive.h"
#include "core/workspace/workspace_restore.h"

namespace lumivane::app {

namespace {

constexpr std::string_view kBackupCommand = "workspace_backup";
constexpr std::string_view kRestoreCommand = "workspace_restore";
constexpr std::string_view kShareExportCommand = "share_export";
constexpr std::string_view kShareImportCommand = "share_import";

// Flattens two layers of failure into one. The outer error means the blocking run itself failed,
// the inner one that the work reported a failure, and either comes out as plain text. A success is
// an engaged optional, which keeps the empty optional free to mean a cancelled dialog.
template <class T>
std::expected<std::optional<T>, std::string> chosen(
    std::expected<std::expected<T, std::string>, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  return std::optional<T>(std::move(**outcome));
}

// The restore of `path` as the import slot's job, which nothing can stop it through.
core::runtime::Task<std::expected<std::optional<dicom::ImportResult>, std::string>> restore_in_slot(
    AppState& state,
    std::function<std::expected<dicom::ImportResult, std::string>(AppState&)> restore) {
  // The claim comes only after a file was chosen, so an open dialog does not keep the slot from an
  // import. A refused claim answers its text before any work starts.
  const auto claimed = state.import_cancel.claim();
  if (!claimed) co_return std::unexpected(claim_refusal_text(claimed.error(), kImportBusyText));
  // The slot's job, which the state's end joins; the slot is free before it counts as ended.
  auto restoring = core::runtime::run_as_job(
      state.import_cancel, *claimed, core::runtime::blocking_task([&] { return restore(state); }));
  // The blocking lambda refers to `restore` in this coroutine's frame, so the job has to be
  // awaited here, before the frame goes.
  auto outcome = co_await restoring;
  // Three layers can fail: the slot's job, whose error carries a message, then the blocking run
  // and the restore itself, which `chosen` flattens.
  if (!outcome) co_return std::unexpected(std::move(outcome.error().message));
  co_return chosen(std::move(*outcome));
}

}  // namespace

void install_archive_job_guards(AppState& state) {
  // `state.updates` must exist by now. `state.workspace` is read only when a guard is asked,
  // through the state the guard is given, so nothing is captured.
  InstallGuards& guards = state.updates->guards;
  guards.export_running = [](AppState& s) { return s.workspace->exports.any(); };
  guards.restore_running = [](AppState& s) { return s.workspace->restores.any(); };
  guards.share_import_running = [](AppState& s) { return s.workspace->share_imports.any(); };
}

core::runtime::answer_of<std::optional<std::filesystem::path>> pick_workspace_file(
    AppHandle& app, std::string title, std::vector<std::string> extensions) {
  OpenDialogRequest request;
  request.title = std::move(title);
  request.kind = DialogKind::workspace_files;
  request.filter_name = kWorkspaceFilter;
  request.filter_extensions = std::move(extensions);
  // The request moves into the closure because the dialog opens after this function has returned;
  // `app` is held by reference and has to outlive the answer.
  return core::runtime::answer_of<std::optional<std::filesystem::path>>(
      [&app, request = std::move(request)](SaveDialogAnswer answer) mutable {
        app.open_dialog(std::move(request), [answer = std::move(answer)](
                                                std::vector<std::filesystem::path> paths) mutable {
          // An empty list is the cancel. Of several paths only the first is used.
          if (paths.empty()) return answer(std::nullopt);
          answer(std::move(paths.front()));
        });
      });
}

core::runtime::Task<std::expected<std::optional<dicom::ExportResult>, std::string>>
workspace_backup(AppHandle& app, std::optional<std::vector<std::string>> studies) {
  auto ready = ready_state(app, kBackupCommand);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  // The mark lives in the coroutine's frame, so the export counts as running through the dialog
  // and the work, up to every return below. Without a mark the command ends before a dialog opens.
  const auto running = state.workspace->exports.mark();
  if (!running) co_return std::unexpected(std::string(kClosingText));
  auto dialog = pick_save_path(app, std::string(kWorkspaceBackupName), DialogKind::workspace_files,
                               "Save a workspace backup");
  const std::optional<std::filesystem::path> target = co_await dialog;
  // A cancel is a success without a value, not an error.
  if (!target) co_return std::nullopt;
  // The lambda captures `target`, `studies` and `state` by reference. They stay valid because this
  // frame is suspended at the `co_await` until the work is done.
  auto blocking =
      core::runtime::run_blocking([&]() -> std::expected<dicom::ExportResult, std::string> {
        auto counts = core::workspace::backup_workspace_archive(*state.library, state.resources,
                                                                *target, studies);
        if (!counts) return std::unexpected(std::move(counts.error()));
        // Images come before studies: 120 images in 2 studies answer {120, 2, none}. A backup has
        // no key to give.
        return dicom::ExportResult{counts->images, counts->studies, std::nullopt};
      });
  auto outcome = co_await blocking;
  co_return chosen(std::move(outcome));
}

core::runtime::Task<std::expected<std::optional<dicom::ImportResult>, std::string>>
workspace_restore(AppHandle& app) {
  auto ready = ready_state(app, kRestoreCommand);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  // This mark only tells the update guard that a restore runs; keeping restores apart is the work
  // of the claim in `restore_in_slot`.
  const auto running = state.workspace->restores.mark();
  if (!running) co_return std::unexpected(std::string(kClosingText));
  auto dialog = pick_workspace_file(app, "Open a workspace or annotation backup", {"zip", "json"});
  const std::optional<std::filesystem::path> path = co_await dialog;
  if (!path) co_return std::nullopt;
  // The write lock is handed over, not taken here, as `std::mutex` cannot be locked twice by one
  // thread. `path` is captured by reference and lives in this frame until the await below ends.
  auto restored = restore_in_slot(state, [&](AppState& s) {
    return core::workspace::restore_workspace_archive(*s.library, *path, s.workspace->writes);
  });
  co_return co_await restored;
}

core::runtime::Task<std::expected<std::optional<dicom::ExportResult>, std::string>> share_export(
    AppHandle& app, std::optional<std::vector<std::string>> studies) {
  auto ready = ready_state(app, kShareExportCommand);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  // The same group as the backups, so the one export guard covers both kinds.
  const auto running = state.workspace->exports.mark();
  if (!running) co_return std::unexpected(std::string(kClosingText));
  auto dialog = pick_save_path(app, std::string(kShareFileName), DialogKind::workspace_files);
  const std::optional<std::filesystem::path> target = co_await dialog;
  if (!target) co_return std::nullopt;
  auto blocking =
      core::runtime::run_blocking([&]() -> std::expected<dicom::ExportResult, std::string> {
        auto shared =
            core::workspace::export_share_file(*state.library, state.resources, *target, studies);
        if (!shared) return std::unexpected(std::move(shared.error()));
        return dicom::ExportResult{shared->counts.images, shared->counts.studies,
                                   std::move(shared->key)};
      });
  auto outcome = co_await blocking;
  co_return chosen(std::move(outcome));
}

core::runtime::Task<std::expected<std::optional<dicom::ImportResult>, std::string>> share_import(
    AppHandle& app, std::string key) {
  auto ready = ready_state(app, kShareImportCommand);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  // A group of its own gives the updater a separate guard, but the import slot is the one
  // `workspace_restore` claims, so the two still exclude each other.
  const auto running = state.workspace->share_imports.mark();
  if (!running) co_return std::unexpected(std::string(kClosingText));
  auto dialog = pick_workspace_file(app, "Open an encrypted workspace", {"enc"});
  const std::optional<std::filesystem::path> path = co_await dialog;
  if (!path) co_return std::nullopt;
  // `key` is this coroutine's own copy, so the reference to it stays good across the dialog and
  // the job. It is first used here, after a file was chosen.
  auto restored = restore_in_slot(state, [&](AppState& s) {
    return core::workspace::import_share_file(*s.library, *path, key, s.workspace->writes);
  });
  co_return co_await restored;
}

}  // namespace lumivane::app
