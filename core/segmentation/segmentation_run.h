#pragma once

// The anatomy segmentation of one CT or spine-MRI series: the series is resampled onto
// the segmentation grid, sent as a gzip NIfTI-1 volume to a backend (the remote service,
// or the TotalSegmentator server on this computer), and the label volume that comes back
// is measured and saved in the workspace. A saved result of the same images that covers
// the requested structures is answered instead of a new run. The command that starts a
// run, and the job list it is registered in, are the application's.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/failure/failure.h"
#include "core/library/study_library.h"
#include "core/pixels/frame_cache.h"
#include "core/runtime/stop_flag.h"
#include "core/segmentation/service_client.h"
#include "core/segmentation/source_id.h"
#include "core/segmentation/status_sink.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/services/analysis_results.h"
#include "protocol/settings/settings_values.h"
#include "protocol/workspace/segmentation.h"

namespace lumivane::core::segmentation {

inline constexpr std::string_view kSegmentationNotConfigured =
    "Anatomy segmentation is not configured on this server. Set SEGMENTATION_URL (see "
    "segmentation/README.md).";

// What turns a volume into a segmentation result. `segment` blocks until the backend
// answers, whose reply is read into at most `max_reply_bytes`; it watches `cancel` and
// then ends with the stopped kind.
struct SegmentationBackend {
  using Segment = std::function<std::expected<services::SegmentationResult, Failure>(
      std::vector<std::uint8_t> volume, const std::string& task,
      const std::vector<std::string>& structures, std::uint64_t max_reply_bytes,
      const std::atomic<bool>& cancel)>;

  struct NotConfigured {};
  struct Remote {
    SegmentationClient client;
  };
  // The server on this computer, which the application's local runtime starts or reuses
  // before it asks it through the same client.
  struct Local {
    Segment segment;
  };
  std::variant<NotConfigured, Remote, Local> kind;

  std::expected<services::SegmentationResult, Failure> segment(
      const std::string& task, const std::vector<std::string>& structures,
      std::vector<std::uint8_t> volume, std::uint64_t max_reply_bytes,
      const runtime::StopFlag& cancel) const;
};

// What a run works with; everything must outlive the run.
struct SegmentationContext {
  library::StudyLibrary& library;
  pixels::FrameCache& frames;
  ::lumivane::settings::SettingsValues settings;
  SegmentationBackend backend;
  StatusSink status;  // may be empty
};

// The first saved segmentation of the series and content that holds every requested
// structure (any of them for an empty request).
std::expected<std::optional<::lumivane::workspace::Segmentation>, Failure> find_saved_segmentation(
    library::StudyLibrary& library, const ::lumivane::dicom::SeriesSummary& series,
    const std::string& source, std::span<const std::string> requested);

// The run, as blocking work: a saved or a new segmentation and whether it was saved
// before. A new one is saved before the series' older ones are removed. Either keeps the
// structures requested as its choice, which a saved one answered takes on. Fails with the
// stopped kind once `cancel` is seen (while waiting for the series, while resampling,
// while the backend works, and when it has answered).
std::expected<services::SegmentationEntryResult, Failure> run_segmentation(
    SegmentationContext& context, const ::lumivane::dicom::SeriesSummary& series,
    std::span<const std::string> requested, const runtime::StopFlag& cancel);

// Runs `segment` on a thread of its own and reports the elapsed time through `status`
// once a second (at once first) until it answers.
std::expected<services::SegmentationResult, Failure> race_anatomy_segment_with_tick(
    std::function<std::expected<services::SegmentationResult, Failure>()> segment,
    const StatusSink& status);

// The progress text after `seconds` of waiting for the backend.
std::string segmentation_tick_text(std::uint64_t seconds);

}  // namespace lumivane::core::segmentation
