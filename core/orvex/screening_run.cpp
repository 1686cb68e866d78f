/*
 * Takes one CT series from the eligibility check to a stored screening, or answers with a stored
 * one that matches its source id. Storage is looked at before and after the series lock is taken,
 * and the service is contacted only when both looks find nothing. Progress goes out through the
 * context's status sink, and the stop flag is passed to each long step. Nothing is written until
 * the reply has arrived, no stop is pending and its labels have proved decodable; then the new
 * screening is saved and the series' older ones are deleted.
 */
#include "core/orvex/screening_run.h"

#include <utility>
#include <vector>

#include "core/library/workspace_rows.h"
#include "core/pixels/library_images.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/runtime/random_id.h"
#include "core/runtime/ticker.h"
#include "core/runtime/utc_time.h"
#include "core/segmentation/nifti.h"
#include "core/segmentation/series_lock.h"
#include "core/segmentation/source_id.h"
#include "core/workspace/workspace_store.h"
#include "protocol/geometry/grid_transform.h"

namespace lumivane::core::orvex {

namespace {

namespace seg = segmentation;
using ::lumivane::dicom::SeriesSummary;
using services::OrvexScreen;
using services::ScreenEntryResult;

// Loading and deleting in remove_older_screens must name the same section, or the ids found would
// not match the items removed.
constexpr std::string_view kScreenSection = "orvexScreens";

void tell(const ScreeningContext& context, const std::string& text) {
  if (context.status) context.status(text);
}

// The outer failure means that the lookup itself failed; an empty optional inside a success means
// that nothing is saved yet. run_orvex_screen stops on the first and goes on with the second.
std::expected<std::optional<OrvexScreen>, Failure> saved_screen(ScreeningContext& context,
                                                                const SeriesSummary& series,
                                                                const std::string& source) {
  return library::find_saved_orvex_screen(context.library, series.id, source);
}

// Every stored screening of the series but `keep`, read from the raw bodies, so that a
// body that no longer loads as a screening goes too.
std::expected<void, Failure> remove_older_screens(library::StudyLibrary& library,
                                                  const std::string& series_id,
                                                  const std::string& keep) {
  auto bodies = library::load_workspace_section(library, kScreenSection);
  if (!bodies) return std::unexpected(std::move(bodies.error()));
  for (const json::Value& body : *bodies) {
    const services::OrvexScreenRow row = services::orvex_screen_item_row(body);
    // The kind is tested before as_object, so a body of another kind leaves `series` null and is
    // skipped below, as is one without an id to delete it by.
    const json::Value* series =
        body.kind() == json::Value::Kind::object ? body.as_object().find("seriesId") : nullptr;
    if (row.id.empty() || row.id == keep || series == nullptr ||
        series->kind() != json::Value::Kind::string || series->as_string() != series_id)
      continue;
    // The first failed deletion ends the loop; items deleted before it stay deleted.
    if (auto removed = library::delete_workspace_item(library, kScreenSection, row.id); !removed)
      return removed;
  }
  return {};
}

}  // namespace

// Shown once with 0 before the request starts and then with the seconds of each tick, so 12 ends
// the text in "12 s".
std::string orvex_tick_text(std::uint64_t seconds) {
  return "ORVEX is screening 146 findings\u2026 " + std::to_string(seconds) + " s";
}

std::expected<ScreenEntryResult, Failure> run_orvex_screen(ScreeningContext& context,
                                                           const SeriesSummary& series,
                                                           const runtime::StopFlag& cancel) {
  if (auto eligible = check_orvex_eligibility(series); !eligible)
    return std::unexpected(std::move(eligible.error()));
  if (cancel->load()) return std::unexpected(Failure::stopped());
  const std::string source = seg::segmentation_source_id(series);
  // Looked up before the configuration is tested and before any lock, so a stored screening is
  // answered at once. The flag in the entry tells a stored answer (true) from a fresh run (false).
  auto saved = saved_screen(context, series, source);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (*saved) return ScreenEntryResult{std::move(**saved), true};

  // A screening of the same series that holds the lock is waited for; a cancel ends it.
  auto lock = seg::lock_segmentation_key(seg::screening_lock_key(series.id), *cancel);
  if (!lock) return std::unexpected(Failure::stopped());
  // Second look, now under the lock: a run that held it during the wait may have stored this very
  // screening, and without the look the series would be sent again.
  saved = saved_screen(context, series, source);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (*saved) return ScreenEntryResult{std::move(**saved), true};

  tell(context, "Checking the ORVEX service\u2026");
  if (!context.config)
    return std::unexpected(Failure{FailureKind::refused, std::string(kOrvexNotConfigured)});
  const pixels::LibraryImages images(context.library);
  seg::ResampleContext resample{runtime::DataParallelPool::shared(), context.frames, images,
                                context.status, *cancel};
  auto volume = seg::build_orvex_volume(series, resample, seg::kScreeningRequest);
  if (!volume) return std::unexpected(std::move(volume.error()));
  // These names refer into `volume`, so `grid` stays usable for the organ slices below after
  // `body` has been moved away.
  auto& [grid, body] = *volume;
  const std::uint64_t reply_cap = seg::label_reply_cap(seg::kScreeningRequest, grid.voxels());

  tell(context, orvex_tick_text(0));
  const OrvexConfig& config = *context.config;
  // The volume is moved into the closure and from there into the request, which is why the lambda
  // is mutable. Config, context and stop flag are captured by reference and must stay alive while
  // the work runs.
  auto result = runtime::race_with_ticks(
      [&config, body = std::move(body), reply_cap, &cancel]() mutable {
        return request_orvex_screen(config, std::move(body), reply_cap, *cancel);
      },
      [&context](std::uint64_t seconds) { tell(context, orvex_tick_text(seconds)); });
  if (!result) return std::unexpected(std::move(result.error()));
  // Last look at the stop flag: a stop seen here discards the reply before anything is stored,
  // while a later one no longer holds back the save.
  if (cancel->load()) return std::unexpected(Failure::stopped());
  // Decoded only to prove that the labels can be shown later; labels past the reader's
  // limit are a reply past its limit, in this service's words.
  if (auto labels = seg::decode_stored_labels(result->labels, {}); !labels) {
    if (labels.error().kind == FailureKind::too_large)
      return std::unexpected(Failure{FailureKind::invalid_data, std::string(kOrvexUnexpected)});
    return std::unexpected(std::move(labels.error()));
  }

  auto id = runtime::new_uuid_v4();
  if (!id) return std::unexpected(Failure{FailureKind::internal, id.error()});
  // Initialised by position, so the values must keep the order of the fields in OrvexScreen.
  // front() relies on the eligibility check having refused a series with fewer than 10 images. The
  // organ list starts empty and is filled below.
  OrvexScreen screen{*id,
                     series.instances.front().studyUID,
                     series.id,
                     source,
                     std::move(result->model),
                     result->seconds,
                     runtime::utc_now_text(),
                     std::move(result->labels),
                     std::move(result->findings),
                     {}};
  // Volume slices are 5 mm apart and do not match the images one to one, so the number is found
  // through the grid's affine. With images 1 mm apart along the same axis, neighbouring slices lie
  // about five images apart.
  const auto image_of = [&series, &grid](std::uint32_t slice) {
    return static_cast<std::int64_t>(
        geometry::image_number_for_volume_slice(series.instances, grid.affine, slice));
  };
  // `result->organs` is still whole here; only the model, labels and findings were moved out
  // above.
  for (const services::OrvexOrgan& organ : result->organs) {
    screen.organs.push_back({organ.id, organ.name, organ.label, organ.voxels, organ.firstSlice,
                             organ.lastSlice, organ.largestSlice, organ.truncated,
                             image_of(organ.firstSlice), image_of(organ.lastSlice),
                             image_of(organ.largestSlice)});
  }
  // Saved first, so that a failed save leaves the older screenings as they were.
  if (auto stored = workspace::save_orvex_screen_item(context.library, screen); !stored)
    return std::unexpected(std::move(stored.error()));
  // The new id is passed as the one to keep. A failure here is returned as the run's failure,
  // though the new screening stays stored.
  if (auto removed = remove_older_screens(context.library, series.id, screen.id); !removed)
    return std::unexpected(std::move(removed.error()));
  return ScreenEntryResult{std::move(screen), false};
}

}  // namespace lumivane::core::orvex
