/*
 * Produces the segmentation record of one series, from the workspace if a saved one fits, else by
 * resampling, asking the backend, measuring and saving. `run_segmentation` drives the rest: it
 * looks through the saved rows once without the lock and again under the series lock, so a run
 * that waited behind another can take over its result. The lock stays held through the save. The
 * backend call runs inside `race_anatomy_segment_with_tick`, which feeds the elapsed seconds to
 * the status sink. The cancel flag is read between steps and also handed to the lock wait, the
 * resampling and the backend.
 */
#include "core/segmentation/segmentation_run.h"

#include <utility>

#include "core/library/workspace_rows.h"
#include "core/pixels/library_images.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/runtime/random_id.h"
#include "core/runtime/ticker.h"
#include "core/runtime/utc_time.h"
#include "core/segmentation/measurements.h"
#include "core/segmentation/nifti.h"
#include "core/segmentation/series_lock.h"
#include "core/segmentation/structures.h"
#include "core/workspace/workspace_store.h"

namespace lumivane::core::segmentation {

namespace {

using ::lumivane::dicom::SeriesSummary;
using ::lumivane::workspace::Segmentation;

constexpr std::string_view kSection = "segmentations";
constexpr std::string_view kRunning = "Running TotalSegmentator\u2026";

Failure run_failure(FailureKind kind, std::string_view text) {
  return Failure{kind, std::string(text)};
}

// Goes by the ids of the structures the record holds, not by its `chosen` list: a record holding a
// and b answers a request for b whatever was asked before, while a request for b and c fails on c.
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

// The configuration's entry for `task`; null when the service does not offer it.
const SegmentationTask* offered_task(const SegmentationConfig& config, std::string_view task) {
  // The pointer returned points into `config.tasks`, so the configuration must stay alive and
  // unchanged while it is used.
  for (const auto& offered : config.tasks) {
    if (offered.name == task) return &offered;
  }
  return nullptr;
}

// Saved first, so that a failed save leaves the older results of the series as they were.
std::expected<void, Failure> save_replacing_older(library::StudyLibrary& library,
                                                  const Segmentation& record) {
  if (auto stored = workspace::save_segmentation_item(library, record); !stored) return stored;
  auto listed = workspace::list_segmentation_items(library);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Other records of the series go whatever their source id, so results of earlier content are
  // dropped too. The id test spares the record just stored.
  for (const Segmentation& older : *listed) {
    if (older.seriesId != record.seriesId || older.id == record.id) continue;
    if (auto removed = library::delete_workspace_item(library, kSection, older.id); !removed)
      return removed;
  }
  return {};
}

// A saved result answered for `requested`: the choice it keeps becomes this one, so that
// the result lists and draws in every later sitting what was last asked of it. An empty
// request asks for no choice and keeps the one saved.
std::expected<services::SegmentationEntryResult, Failure> saved_for(
    library::StudyLibrary& library, Segmentation saved, std::span<const std::string> requested) {
  const std::vector<std::string> chosen(requested.begin(), requested.end());
  // The comparison minds the order: a saved choice of a, b is rewritten when b, a is requested. An
  // equal choice costs no write.
  if (!chosen.empty() && saved.chosen != chosen) {
    saved.chosen = chosen;
    if (auto stored = workspace::save_segmentation_item(library, saved); !stored)
      return std::unexpected(std::move(stored.error()));
  }
  return services::SegmentationEntryResult{std::move(saved), true};
}

}  // namespace

std::string segmentation_tick_text(std::uint64_t seconds) {
  // At 19 seconds the text is still the plain one; from 20 on it carries the count and the hint
  // about a slow start.
  if (seconds < 20) return std::string(kRunning);
  return std::string(kRunning) + " " + std::to_string(seconds) +
         " s (starting the service after a pause can take a few minutes)";
}

std::expected<services::SegmentationResult, Failure> SegmentationBackend::segment(
    const std::string& task, const std::vector<std::string>& structures,
    std::vector<std::uint8_t> volume, std::uint64_t max_reply_bytes,
    const runtime::StopFlag& cancel) const {
  // The two backends take the volume, task and names in different orders. `NotConfigured` matches
  // neither branch and ends in the refusal below. `Local` must hold a callable, since calling an
  // empty `std::function` throws.
  if (const auto* remote = std::get_if<Remote>(&kind))
    return request_segmentation(remote->client, std::move(volume), task, structures, *cancel,
                                max_reply_bytes);
  if (const auto* local = std::get_if<Local>(&kind))
    return local->segment(std::move(volume), task, structures, max_reply_bytes, *cancel);
  return std::unexpected(run_failure(FailureKind::refused, kSegmentationNotConfigured));
}

std::expected<std::optional<Segmentation>, Failure> find_saved_segmentation(
    library::StudyLibrary& library, const SeriesSummary& series, const std::string& source,
    std::span<const std::string> requested) {
  auto rows = library::load_workspace_section(library, kSection);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The first match in row order wins. Finding none is a success with an empty optional; only a
  // failed load is an error, so callers test both levels.
  for (Segmentation& saved : ::lumivane::workspace::read_segmentation_rows(*rows)) {
    if (saved.seriesId == series.id && saved.source == source && covers(saved, requested))
      return std::optional<Segmentation>(std::move(saved));
  }
  return std::optional<Segmentation>();
}

std::expected<services::SegmentationResult, Failure> race_anatomy_segment_with_tick(
    std::function<std::expected<services::SegmentationResult, Failure>()> segment,
    const StatusSink& status) {
  // `status` is captured by reference, so the sink must live until the race returns.
  return runtime::race_with_ticks(std::move(segment), [&status](std::uint64_t seconds) {
    if (status) status(segmentation_tick_text(seconds));
  });
}

std::expected<services::SegmentationEntryResult, Failure> run_segmentation(
    SegmentationContext& context, const SeriesSummary& series,
    std::span<const std::string> requested, const runtime::StopFlag& cancel) {
  if (auto eligible = check_segmentation_eligibility(series); !eligible)
    return std::unexpected(std::move(eligible.error()));
  // Only success or failure counts here; the lookups and the saved choice use `requested` as it
  // came.
  if (auto resolved = resolve_structures(requested, series.modality); !resolved)
    return std::unexpected(std::move(resolved.error()));
  if (cancel->load()) return std::unexpected(Failure::stopped());
  const std::string source = segmentation_source_id(series);
  auto saved = find_saved_segmentation(context.library, series, source, requested);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (*saved) return saved_for(context.library, std::move(**saved), requested);

  // A run of the same series that holds the lock is waited for; a cancel ends the wait.
  auto lock = lock_segmentation_key(series.id, *cancel);
  // An empty optional means the stop flag was set while waiting. The guard lives to the end of the
  // function, so the new record is stored before the next run of this series looks for one.
  if (!lock) return std::unexpected(Failure::stopped());
  saved = find_saved_segmentation(context.library, series, source, requested);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (*saved) return saved_for(context.library, std::move(**saved), requested);
  if (cancel->load()) return std::unexpected(Failure::stopped());

  report(context, "Checking the segmentation service\u2026");
  const auto config = read_segmentation_config(context.settings);
  if (!config)
    return std::unexpected(run_failure(FailureKind::refused, kSegmentationNotConfigured));
  const std::string task = series.modality == "MR" ? "vertebrae_mr" : "total";
  // Points into `config`, which therefore has to outlive the resampling that reads its spacing.
  const SegmentationTask* chosen = offered_task(*config, task);
  if (chosen == nullptr)
    return std::unexpected(run_failure(
        FailureKind::refused,
        "Spine MRI segmentation is not enabled on this server (see segmentation/README.md)."));
  // The backend is asked for the names of the modality, not for `requested`, so the saved record
  // can also answer later requests for other structures.
  const std::vector<std::string> names = structure_names_for_modality(series.modality);

  const pixels::LibraryImages images(context.library);
  ResampleContext resample{runtime::DataParallelPool::shared(), context.frames, images,
                           context.status, *cancel};
  auto volume =
      build_segmentation_volume(series, chosen->spacing_mm, resample, kSegmentationRequest);
  if (!volume) return std::unexpected(std::move(volume.error()));
  // The cap on the reply grows with the grid, whose voxel count is known only once the volume is
  // built.
  const std::uint64_t reply_cap = label_reply_cap(kSegmentationRequest, volume->grid.voxels());

  report(context, std::string(kRunning));
  // Only `nifti` is moved out of the volume; `samples` is still needed for measuring. The other
  // captures are references to locals, which relies on this call returning only after the work has
  // ended.
  auto result = race_anatomy_segment_with_tick(
      [&context, &task, &names, body = std::move(volume->nifti), reply_cap, &cancel]() mutable {
        return context.backend.segment(task, names, std::move(body), reply_cap, cancel);
      },
      context.status);
  if (!result) return std::unexpected(std::move(result.error()));
  if (cancel->load()) return std::unexpected(Failure::stopped());

  // Decoding reads `result->labels`, so it has to come before the record below takes that text by
  // move.
  auto labels = decode_stored_labels(result->labels, result->structures);
  if (!labels) return std::unexpected(std::move(labels.error()));
  std::optional<std::span<const std::int16_t>> samples;
  // Samples are handed over for CT alone; other series are measured without them. The span borrows
  // from `volume`, which must outlive the measuring.
  if (series.modality == "CT") samples = std::span<const std::int16_t>(volume->samples);
  auto measured = measure_structures(*labels, series, samples);
  // The record takes its study from `front()`, which is undefined on an empty list.
  if (series.instances.empty())
    return std::unexpected(run_failure(FailureKind::invalid_data, "This series has no images."));

  auto id = runtime::new_uuid_v4();
  if (!id) return std::unexpected(run_failure(FailureKind::internal, id.error()));
  // The fields are filled by position, so a change in the order of the `Segmentation` members must
  // be followed here.
  Segmentation record{*id,
                      series.instances.front().studyUID,
                      series.id,
                      source,
                      result->model,
                      runtime::utc_now_text(),
                      std::move(result->labels),
                      std::move(measured),
                      std::nullopt};
  // An empty request leaves the choice unset rather than storing an empty list.
  if (!requested.empty()) record.chosen.emplace(requested.begin(), requested.end());
  if (auto saved_new = save_replacing_older(context.library, record); !saved_new)
    return std::unexpected(std::move(saved_new.error()));
  return services::SegmentationEntryResult{std::move(record), false};
}

}  // namespace lumivane::core::segmentation
