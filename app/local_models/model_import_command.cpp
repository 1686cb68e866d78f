/*
 * Runs an import from the file picker to the final event as one coroutine. It waits for the
 * dialog, copies on the blocking pool while progress events go to the page, and then resumes to
 * report the outcome. The blocking job borrows `chosen`, `state` and `app` by reference, which
 * holds because the coroutine stays suspended until that job ends.
 */
#include "app/local_models/model_import_command.h"

#include <filesystem>
#include <utility>

#include "app/base/app_state.h"
#include "app/base/chosen_in_dialog.h"
#include "app/base/command_spec.h"
#include "app/local_models/local_models_status.h"
#include "app/local_models/local_runtime_slot.h"
#include "core/local/hardware.h"
#include "core/local/model_import.h"
#include "protocol/events/status.h"
#include "protocol/events/table.h"

namespace lumivane::app {

core::runtime::Task<std::expected<std::vector<std::string>, std::string>> local_model_import(
    AppHandle& app, bool folder) {
  OpenDialogRequest request;
  request.title = folder ? "Import a folder of model files" : "Import model files";
  request.kind = DialogKind::model_files;
  request.folders = folder;
  request.multiple = true;
  auto dialog = paths_chosen_in(app, std::move(request));
  const std::vector<std::filesystem::path> chosen = co_await dialog;
  // Tested before the state is asked for, so a cancelled picker gives an empty list and not an
  // error.
  if (chosen.empty()) co_return std::vector<std::string>{};

  auto ready = ready_state(app, "local_model_import");
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  auto importing = core::runtime::run_blocking([&] {
    const core::local::ModelStore store = core::local::resolve_models_location(state.data_dir);
    auto names = core::local::import_model_files(
        store, *state.local_runtime->catalog, chosen,
        [&app](std::uint64_t done, std::uint64_t total) {
          app.emit(events::serialize_local_models_import_event(events::kLocalModelsImport,
                                                               {done, total}));
        });
    // Runs before the result is looked at, since a failed import may already have copied some
    // files.
    remeasure_models_folder(state);
    return names;
  });
  auto ran = co_await importing;
  // The outer error means the blocking job itself did not complete, the inner one that the import
  // failed. Only when both are clear does the page hear that the setup changed.
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (!*ran) co_return std::unexpected(std::move(ran->error()));
  app.emit(events::make_event(events::kAiSetupChanged));
  co_return std::move(**ran);
}

}  // namespace lumivane::app
