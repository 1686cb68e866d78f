#pragma once

// Anatomy segmentation of one CT or spine-MRI series: the series is resampled onto the
// segmentation grid, sent as a gzip NIfTI-1 volume to a backend (the remote service, or
// the TotalSegmentator server on this computer), and the label volume that comes back is
// measured and saved in the workspace. A saved result of the same images that covers the
// requested structures is answered instead of a new run.

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/base/app_handle.h"
#include "app/segmentation/anatomy_status.h"
#include "core/failure/failure.h"
#include "core/library/study_library.h"
#include "core/pixels/frame_cache.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"
#include "core/segmentation/service_client.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/services/analysis_results.h"
#include "protocol/settings/settings_values.h"
#include "protocol/workspace/segmentation.h"

namespace lumivane::app {

inline constexpr std::string_view kOpenSeriesFirst = "Open a CT or spine MRI series first.";
inline constexpr std::string_view kSegmentationNotConfigured =
    "Anatomy segmentation is not configured on this server. Set SEGMENTATION_URL (see "
    "segmentation/README.md).";

// What turns a volume into a segmentation result. `segment` blocks until the backend
// answers; it watches `cancel` and then ends with the stopped kind.
struct SegmentationBackend {
  struct NotConfigured {};
  struct Remote {
    core::segmentation::SegmentationClient client;
  };
  struct Local {
    AppHandle* app = nullptr;
    ::lumivane::settings::SettingsValues settings;  // pointed at 127.0.0.1, no token or tasks
  };
  std::variant<NotConfigured, Remote, Local> kind;

  std::expected<services::SegmentationResult, core::Failure> segment(
      const std::string& task, const std::vector<std::string>& structures,
      std::vector<std::uint8_t> volume, const core::runtime::StopFlag& cancel) const;
};

// What a run works with; everything must outlive the run.
struct SegmentationContext {
  core::library::StudyLibrary& library;
  core::pixels::FrameCache& frames;
  ::lumivane::settings::SettingsValues settings;
  SegmentationBackend backend;
  StatusSink status;  // may be empty
};

// 64 hexadecimal digits: the SHA-256 of the images' file hashes in series order, joined
// by line feeds.
std::string segmentation_source_id(const ::lumivane::dicom::SeriesSummary& series);

// The first saved segmentation of the series and content that holds every requested
// structure (any of them for an empty request).
std::expected<std::optional<::lumivane::workspace::Segmentation>, core::Failure>
find_saved_segmentation(core::library::StudyLibrary& library,
                        const ::lumivane::dicom::SeriesSummary& series, const std::string& source,
                        std::span<const std::string> requested);

// The run, as blocking work: a saved or a new segmentation and whether it was saved
// before. A new one is saved before the series' older ones are removed. Fails with the
// stopped kind once `cancel` is seen (while waiting for the series, while resampling,
// while the backend works, and when it has answered).
std::expected<services::SegmentationEntryResult, core::Failure> run_segmentation(
    SegmentationContext& context, const ::lumivane::dicom::SeriesSummary& series,
    std::span<const std::string> requested, const core::runtime::StopFlag& cancel);

// Runs `segment` on a thread of its own and reports the elapsed time through `status`
// once a second (at once first) until it answers.
std::expected<services::SegmentationResult, core::Failure> race_anatomy_segment_with_tick(
    std::function<std::expected<services::SegmentationResult, core::Failure>()> segment,
    const StatusSink& status);

// The progress text after `seconds` of waiting for the backend.
std::string segmentation_tick_text(std::uint64_t seconds);

core::runtime::Task<std::expected<services::SegmentationEntryResult, std::string>> anatomy_segment(
    AppHandle& app, std::string seriesId, std::vector<std::string> structures);

// Cancels every anatomy job.
void anatomy_cancel(AppState& state);

}  // namespace lumivane::app
