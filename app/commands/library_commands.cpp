#include "app/commands/library_commands.h"

#include <cstdlib>
#include <utility>

#include "app/commands/import_progress.h"
#include "app/main/not_available.h"
#include "core/library/study_library.h"
#include "protocol/text/utf8.h"

namespace lumivane::app {

namespace {

template <class T>
std::expected<T, std::string> flatten(std::expected<std::expected<T, std::string>, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

std::string path_text(const std::filesystem::path& path) {
  return text::clean_utf8(path.native());
}

}  // namespace

AppState& state_of(AppHandle& app) {
  AppState* state = app.state();
  if (state == nullptr) std::abort();  // setup registers the state before any command runs
  return *state;
}

runtime::answer_of<std::optional<std::filesystem::path>> pick_save_path(
    AppHandle& app, std::string suggested_name) {
  return runtime::answer_of<std::optional<std::filesystem::path>>(
      [&app, name = std::move(suggested_name)](SaveDialogAnswer answer) mutable {
        app.save_dialog({"Save export", std::move(name)}, std::move(answer));
      });
}

std::vector<dicom::StudySummary> list_studies(AppState& state) {
  return library::snapshot_studies(*state.library);
}

std::expected<std::vector<dicom::TagRow>, std::string> instance_tags(AppState& state,
                                                                     std::string sopUid) {
  auto tags = library::get_instance_tags(*state.library, sopUid);
  if (!tags) return std::unexpected(std::string("That image is not in the library."));
  return std::move(*tags);
}

void cancel_import(AppState& state) {
  state.import_cancel.stop();
}

runtime::Task<std::vector<std::string>> pick_paths(AppHandle& app, bool folder) {
  OpenDialogRequest request;
  request.title = folder ? "Import a DICOM folder" : "Import DICOM files or ZIP archives";
  request.folders = folder;
  request.multiple = true;
  std::vector<std::filesystem::path> chosen =
      co_await runtime::answer_of<std::vector<std::filesystem::path>>(
          [&app, request](OpenDialogAnswer answer) mutable {
            app.open_dialog(std::move(request), std::move(answer));
          });
  std::vector<std::string> out;
  out.reserve(chosen.size());
  for (const auto& path : chosen) out.push_back(path_text(path));
  co_return out;
}

runtime::Task<std::expected<dicom::ImportSummary, std::string>> import_paths(
    AppHandle& app, std::vector<std::string> paths) {
  (void)app;
  (void)paths;
  co_return std::unexpected(std::string(kNotAvailableYet));
}

runtime::Task<std::expected<dicom::ImportSummary, std::string>> open_sample(AppHandle& app,
                                                                            std::string id) {
  (void)app;
  (void)id;
  co_return std::unexpected(std::string(kNotAvailableYet));
}

void evict_study_caches(AppState& state, const dicom::StudySummary& study) {
  for (const dicom::SeriesSummary& series : study.series) {
    state.thumbnails.remove(series.id);
  }
}

std::expected<void, std::string> remove_study_now(AppState& state, std::string_view id) {
  const std::optional<dicom::StudySummary> study = library::find_study(*state.library, id);
  if (study) evict_study_caches(state, *study);
  auto deleted = library::delete_study(*state.library, id);
  if (study) evict_study_caches(state, *study);
  return deleted;
}

runtime::Task<std::expected<void, std::string>> remove_study(AppHandle& app, std::string id) {
  AppState& state = state_of(app);
  co_return flatten(co_await runtime::run_blocking([&] { return remove_study_now(state, id); }));
}

}  // namespace lumivane::app
