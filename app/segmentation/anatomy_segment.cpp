#include "app/segmentation/anatomy_segment.h"

#include "app/base/app_state.h"
#include "app/base/command_spec.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/segmentation/job_list.h"
#include "app/segmentation/local_segmentation.h"
#include "app/settings/settings.h"
#include "core/library/workspace_rows.h"
#include "core/local/hardware.h"
#include "core/local/pack_choice.h"
#include "core/local/sha256.h"
#include "core/net/client.h"
#include "core/net/policy.h"
#include "core/pixels/library_images.h"
#include "core/runtime/random_id.h"
#include "core/runtime/ticker.h"
#include "core/runtime/utc_time.h"
#include "core/segmentation/measurements.h"
#include "core/segmentation/nifti.h"
#include "core/segmentation/series_lock.h"
#include "core/segmentation/structures.h"
#include "core/workspace/workspace_store.h"

namespace lumivane::app {

namespace {

namespace seg = core::segmentation;
using core::Failure;
using core::FailureKind;
using ::lumivane::dicom::SeriesSummary;
using ::lumivane::workspace::Segmentation;

constexpr std::string_view kSection = "segmentations";
constexpr std::string_view kRunning = "Running TotalSegmentator\u2026";

Failure run_failure(FailureKind kind, std::string_view text) {
  return Failure{kind, std::string(text)};
}

bool covers(const Segmentation& saved, std::span<const std::string> requested) {
  if (requested.empty()) return true;
  if (saved.structures.empty()) return false;
  for (const std::string& name : requested) {
    bool found = false;
    for (const auto& m : saved.structures) found = found || m.id == name;
    if (!found) return false;
  }
  return true;
}

void report(const SegmentationContext& context, const std::string& text) {
  if (context.status) context.status(text);
}

}  // namespace

std::string segmentation_tick_text(std::uint64_t seconds) {
  if (seconds < 20) return std::string(kRunning);
  return std::string(kRunning) + " " + std::to_string(seconds) +
         " s (starting the service after a pause can take a few minutes)";
}

std::expected<services::SegmentationResult, Failure> SegmentationBackend::segment(
    const std::string& task, const std::vector<std::string>& structures,
    std::vector<std::uint8_t> volume, const core::runtime::StopFlag& cancel) const {
  if (const auto* remote = std::get_if<Remote>(&kind)) {
    return seg::request_segmentation(remote->client, std::move(volume), task, structures, *cancel);
  }
  if (const auto* local = std::get_if<Local>(&kind)) {
    return run_local_segmentation(*local->app, local->settings, std::move(volume), task, structures,
                                  *cancel);
  }
  return std::unexpected(run_failure(FailureKind::refused, kSegmentationNotConfigured));
}

std::string segmentation_source_id(const SeriesSummary& series) {
  core::local::Sha256 hash;
  for (std::size_t i = 0; i < series.instances.size(); ++i) {
    if (i > 0) hash.update(core::net::bytes_of("\n"));
    hash.update(core::net::bytes_of(series.instances[i].hash));
  }
  return hash.finish();
}

std::expected<std::optional<Segmentation>, Failure> find_saved_segmentation(
    core::library::StudyLibrary& library, const SeriesSummary& series, const std::string& source,
    std::span<const std::string> requested) {
  auto rows = core::library::load_workspace_section(library, kSection);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (Segmentation& saved : ::lumivane::workspace::read_segmentation_rows(*rows)) {
    if (saved.seriesId == series.id && saved.source == source && covers(saved, requested))
      return std::optional<Segmentation>(std::move(saved));
  }
  return std::optional<Segmentation>();
}

std::expected<services::SegmentationResult, Failure> race_anatomy_segment_with_tick(
    std::function<std::expected<services::SegmentationResult, Failure>()> segment,
    const StatusSink& status) {
  return core::runtime::race_with_ticks(std::move(segment), [&status](std::uint64_t seconds) {
    if (status) status(segmentation_tick_text(seconds));
  });
}

std::expected<services::SegmentationEntryResult, Failure> run_segmentation(
    SegmentationContext& context, const SeriesSummary& series,
    std::span<const std::string> requested, const core::runtime::StopFlag& cancel) {
  if (auto eligible = seg::check_segmentation_eligibility(series); !eligible)
    return std::unexpected(std::move(eligible.error()));
  if (auto resolved = seg::resolve_structures(requested, series.modality); !resolved)
    return std::unexpected(std::move(resolved.error()));
  if (cancel->load()) return std::unexpected(Failure::stopped());
  const std::string source = segmentation_source_id(series);
  auto saved = find_saved_segmentation(context.library, series, source, requested);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (*saved) return services::SegmentationEntryResult{std::move(**saved), true};

  // A run of the same series that holds the lock is waited for; a cancel ends the wait.
  auto lock = seg::lock_segmentation_key(series.id, *cancel);
  if (!lock) return std::unexpected(Failure::stopped());
  saved = find_saved_segmentation(context.library, series, source, requested);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (*saved) return services::SegmentationEntryResult{std::move(**saved), true};
  if (cancel->load()) return std::unexpected(Failure::stopped());

  report(context, "Checking the segmentation service\u2026");
  const auto config = seg::read_segmentation_config(context.settings);
  if (!config)
    return std::unexpected(run_failure(FailureKind::refused, kSegmentationNotConfigured));
  const std::string task = series.modality == "MR" ? "vertebrae_mr" : "total";
  const seg::SegmentationTask* chosen = nullptr;
  for (const auto& offered : config->tasks) {
    if (offered.name == task) {
      chosen = &offered;
      break;
    }
  }
  if (chosen == nullptr)
    return std::unexpected(run_failure(
        FailureKind::refused,
        "Spine MRI segmentation is not enabled on this server (see segmentation/README.md)."));
  const std::vector<std::string> names = seg::structure_names_for_modality(series.modality);

  const core::pixels::LibraryImages images(context.library);
  seg::ResampleContext resample{core::runtime::DataParallelPool::shared(), context.frames, images,
                                context.status, *cancel};
  auto volume = seg::build_segmentation_volume(series, chosen->spacing_mm, resample);
  if (!volume) return std::unexpected(std::move(volume.error()));

  report(context, std::string(kRunning));
  auto result = race_anatomy_segment_with_tick(
      [&context, &task, &names, body = std::move(volume->nifti), &cancel]() mutable {
        return context.backend.segment(task, names, std::move(body), cancel);
      },
      context.status);
  if (!result) return std::unexpected(std::move(result.error()));
  if (cancel->load()) return std::unexpected(Failure::stopped());

  auto labels = seg::decode_stored_labels(result->labels, result->structures);
  if (!labels) return std::unexpected(std::move(labels.error()));
  std::optional<std::span<const std::int16_t>> samples;
  if (series.modality == "CT") samples = std::span<const std::int16_t>(volume->samples);
  auto measured = seg::measure_structures(*labels, series, samples);
  if (series.instances.empty())
    return std::unexpected(run_failure(FailureKind::invalid_data, "This series has no images."));

  auto id = core::runtime::new_uuid_v4();
  if (!id) return std::unexpected(run_failure(FailureKind::internal, id.error()));
  Segmentation record{*id,
                      series.instances.front().studyUID,
                      series.id,
                      source,
                      result->model,
                      core::runtime::utc_now_text(),
                      std::move(result->labels),
                      std::move(measured)};
  // Saved first, so that a failed save leaves the older results as they were.
  if (auto stored = core::workspace::save_segmentation_item(context.library, record); !stored)
    return std::unexpected(std::move(stored.error()));
  auto listed = core::workspace::list_segmentation_items(context.library);
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (const Segmentation& older : *listed) {
    if (older.seriesId != series.id || older.id == record.id) continue;
    if (auto removed = core::library::delete_workspace_item(context.library, kSection, older.id);
        !removed)
      return std::unexpected(std::move(removed.error()));
  }
  return services::SegmentationEntryResult{std::move(record), false};
}

core::runtime::Task<std::expected<services::SegmentationEntryResult, std::string>> anatomy_segment(
    AppHandle& app, std::string seriesId, std::vector<std::string> structures) {
  auto ready = ready_state(app, "anatomy_segment");
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  auto series = core::library::find_series(*state.library, seriesId);
  if (!series) co_return std::unexpected(std::string(kOpenSeriesFirst));

  ::lumivane::settings::SettingsValues settings = collect_effective_settings(state);
  SegmentationBackend backend;
  const auto url = settings.find("SEGMENTATION_URL");
  const bool no_url = url == settings.end() || url->second.empty();
  const bool local =
      core::net::local_mode_on() ||
      (no_url && core::local::find_installed_segmentation_pack(
                     *state.local_runtime->catalog,
                     core::local::resolve_models_location(state.data_dir)) != nullptr);
  if (local) {
    settings["SEGMENTATION_URL"] = "http://127.0.0.1";
    settings.erase("SEGMENTATION_TOKEN");
    settings.erase("SEGMENTATION_TASKS");
    backend.kind = SegmentationBackend::Local{&app, settings};
  } else if (auto config = core::segmentation::read_segmentation_config(settings)) {
    backend.kind =
        SegmentationBackend::Remote{core::segmentation::make_segmentation_client(*config)};
  }

  AnatomyJobHandle job = register_anatomy_job(*state.anatomy_jobs, !local);
  SegmentationContext context{*state.library, *state.frame_cache, std::move(settings),
                              std::move(backend),
                              anatomy_status_sink(app, seriesId, events::AnalysisKind::anatomy)};
  auto running = core::runtime::run_blocking(
      [&] { return run_segmentation(context, *series, structures, job.cancel()); });
  auto outcome = co_await running;

  { AnatomyJobHandle ended = std::move(job); }
  emit_anatomy_status(app, seriesId, events::AnalysisKind::anatomy, std::nullopt);
  co_return anatomy_run_answer(std::move(outcome));
}

void anatomy_cancel(AppState& state) {
  cancel_all_anatomy_jobs(*state.anatomy_jobs);
}

}  // namespace lumivane::app
