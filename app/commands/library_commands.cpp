/*
 * Fills, reads and empties the study library for the page. Both import commands hand a work
 * function to one shared runner, which claims the import slot, runs the work on the blocking pool
 * and reduces the layers of failure to one text. The dialog's paths go to the page as text, and
 * the import turns that text back into paths before it collects files. Removal also runs on the
 * pool and needs the study's ids from before the delete to clear its caches.
 */
#include "app/commands/library_commands.h"

#include <atomic>
#include <functional>
#include <map>
#include <utility>

#include "app/base/chosen_in_dialog.h"
#include "app/base/command_spec.h"
#include "app/commands/chosen_paths.h"
#include "app/commands/import_progress.h"
#include "app/commands/typed_folder.h"
#include "app/scheme/request_pools.h"
#include "core/library/example_import.h"
#include "core/library/import.h"
#include "core/library/study_library.h"
#include "core/pixels/frame_cache.h"
#include "protocol/text/utf8.h"

namespace lumivane::app {

namespace {

// Joins two layers of failure: the outer error means the work gave no result, the inner one that
// it ran and failed. Either text reaches the page in the same way.
template <class T>
std::expected<T, std::string> flatten(std::expected<std::expected<T, std::string>, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

}  // namespace

core::runtime::answer_of<std::optional<std::filesystem::path>> pick_save_path(
    AppHandle& app, std::string suggested_name, DialogKind kind, std::string title) {
  // The title and name are moved out of the lambda into the request, so it can open the dialog
  // just once. `app` is held by reference and must outlive the wait.
  return core::runtime::answer_of<std::optional<std::filesystem::path>>(
      [&app, name = std::move(suggested_name), kind,
       title = std::move(title)](SaveDialogAnswer answer) mutable {
        app.save_dialog({std::move(title), kind, std::move(name)}, std::move(answer));
      });
}

std::vector<dicom::StudySummary> list_studies(AppState& state) {
  return core::library::snapshot_studies(*state.library);
}

std::expected<std::vector<dicom::TagRow>, std::string> instance_tags(AppState& state,
                                                                     std::string sopUid) {
  auto tags = core::library::get_instance_tags(*state.library, sopUid);
  if (!tags) return std::unexpected(std::string("That image is not in the library."));
  return std::move(*tags);
}

void cancel_import(AppState& state) {
  state.import_cancel.stop_job();
}

core::runtime::Task<std::vector<std::string>> pick_paths(AppHandle& app, bool folder) {
  OpenDialogRequest request;
  request.title = folder ? "Import a DICOM folder" : "Import DICOM files or ZIP archives";
  request.kind = DialogKind::import_images;
  request.folders = folder;
  request.multiple = true;
  auto dialog = paths_chosen_in(app, std::move(request));
  std::vector<std::filesystem::path> chosen = co_await dialog;
  // A folder typed into the file chooser can come back with a completed name that no file has.
  // Such a path is replaced by its parent: `/scans/IM` becomes `/scans` when that folder lists
  // only IM1 and IM2.
  if (!folder) chosen = typed_folders(std::move(chosen));
  AppState* state = app.state();
  // Without a state there is nowhere to keep the original paths, so a temporary object only makes
  // the texts. A path that is not UTF-8 cannot be found again from its text in this case.
  if (state == nullptr) co_return ChosenPaths().offer(chosen);
  co_return state->chosen_paths->offer(chosen);
}

namespace {

using ImportWork = std::function<std::expected<dicom::ImportSummary, core::library::ImportFailure>(
    AppState& state, const std::atomic<bool>& stop,
    const core::library::ImportProgressSink& progress)>;

// The series of the studies an import added to or made, in the summary's order.
std::vector<std::string> new_series_ids(const AppState& state,
                                        const dicom::ImportSummary& summary) {
  std::vector<std::string> ids;
  const auto index = state.library->read_index();
  for (const std::string& study_id : summary.studyIds) {
    for (const dicom::StudySummary& study : index->studies) {
      if (study.id != study_id) continue;
      // This takes every series of a touched study, including those it had before the import. A
      // study id that the index does not hold adds nothing.
      for (const dicom::SeriesSummary& series : study.series) ids.push_back(series.id);
    }
  }
  return ids;
}

// One import at a time: the slot is checked and filled under one hold of its lock, the
// work runs on the blocking pool as the slot's job with a progress sink of its own, and
// the slot is emptied when the work has ended, whatever its outcome, before the answer.
core::runtime::Task<std::expected<dicom::ImportSummary, std::string>> run_import(
    AppHandle& app, std::string_view command, ImportWork work) {
  auto ready = ready_state(app, command);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  // A successful claim must be followed by the job that empties the slot again, so no early return
  // may be put between this check and `run_as_job`.
  const auto claimed = state.import_cancel.claim();
  if (!claimed) co_return std::unexpected(claim_refusal_text(claimed.error(), kImportBusyText));
  const core::runtime::StopFlag stop = *claimed;
  // The work is the slot's job, which the state's end stops and joins. The slot is free
  // again before the job counts as ended.
  auto importing = core::runtime::run_as_job(
      state.import_cancel, stop,
      core::runtime::blocking_task([&]() -> std::expected<dicom::ImportSummary, std::string> {
        // The lambda uses `app`, `work`, `state` and `stop` from this coroutine's frame, which
        // stays alive until the await below has ended.
        ImportProgressEmitter emitter(app);
        auto summary = work(state, *stop, [&emitter](const events::ImportProgress& progress) {
          emitter.emit_import_progress(progress);
        });
        if (!summary) return std::unexpected(std::move(summary.error().message));
        // Only a successful import gets its thumbnails made ahead. The ids are read from the
        // summary here, before the next line moves it away.
        make_thumbnails_ahead(app, new_series_ids(state, *summary));
        return std::move(*summary);
      }));
  auto outcome = co_await importing;
  // There are three layers: the job's failure, whose text sits in a `message` field and is
  // unpacked here, then the pool's and the work's, which `flatten` joins.
  if (!outcome) co_return std::unexpected(std::move(outcome.error().message));
  co_return flatten(std::move(*outcome));
}

}  // namespace

core::runtime::Task<std::expected<dicom::ImportSummary, std::string>> import_paths(
    AppHandle& app, std::vector<std::string> paths) {
  // This is no coroutine itself: the paths move into the work function, which the runner holds by
  // value, so nothing refers to this call's parameters once it returns.
  return run_import(app, kImportPathsCommand,
                    [paths = std::move(paths)](AppState& state, const std::atomic<bool>& stop,
                                               const core::library::ImportProgressSink& progress)
                        -> std::expected<dicom::ImportSummary, core::library::ImportFailure> {
                      std::vector<std::filesystem::path> selected;
                      selected.reserve(paths.size());
                      for (const std::string& path : paths) {
                        // Resolving uses what the latest dialog or drop kept; a text not found
                        // there is used as a path as it stands.
                        selected.push_back(state.chosen_paths->resolve(path));
                      }
                      // The stop flag goes to the collecting as well as to the import, so a cancel
                      // can reach either step.
                      auto files = core::library::collect_import_paths(selected, stop);
                      if (!files) return std::unexpected(std::move(files.error()));
                      return core::library::import_selection(*state.library, std::move(*files),
                                                             std::nullopt, stop, progress);
                    });
}

core::runtime::Task<std::expected<dicom::ImportSummary, std::string>> open_sample(AppHandle& app,
                                                                                  std::string id) {
  return run_import(app, kOpenSampleCommand,
                    [id = std::move(id)](AppState& state, const std::atomic<bool>& stop,
                                         const core::library::ImportProgressSink& progress) {
                      return core::library::import_example_study(state.resources, *state.library,
                                                                 id, stop, progress);
                    });
}

// Thumbnails are keyed by series id and frames by image UID, so both levels are walked. The ids
// come from the summary alone, which lets this work after the study has left the library.
void evict_study_caches(AppState& state, const dicom::StudySummary& study) {
  for (const dicom::SeriesSummary& series : study.series) {
    state.thumbnails.remove(series.id);
    for (const dicom::Instance& image : series.instances) {
      core::pixels::evict_cached_image(*state.frame_cache, image.sopUID);
    }
  }
}

std::expected<void, std::string> remove_study_now(AppState& state, std::string_view id) {
  // This is a copy, taken before the delete, because the second eviction still needs the ids when
  // the library no longer has them.
  const std::optional<dicom::StudySummary> study = core::library::find_study(*state.library, id);
  if (study) evict_study_caches(state, *study);
  auto deleted = core::library::delete_study(*state.library, id);
  // Runs even if the delete failed; the study then only loses cached images.
  if (study) evict_study_caches(state, *study);
  return deleted;
}

core::runtime::Task<std::expected<void, std::string>> remove_study(AppHandle& app, std::string id) {
  auto ready = ready_state(app, kRemoveStudyCommand);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  auto blocking = core::runtime::run_blocking([&] { return remove_study_now(state, id); });
  auto removed = co_await blocking;
  co_return flatten(std::move(removed));
}

}  // namespace lumivane::app
