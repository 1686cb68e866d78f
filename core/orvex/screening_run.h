#pragma once

// The abdominal screening of one CT series by the ORVEX service: the series is resampled
// onto a 1 × 1 × 5 mm grid, sent, and the answer saved in the workspace as a screening
// whose organs also carry the numbers of the series' images they span. A saved screening
// of the same images is answered instead of a new run, even when the service is not
// configured. The command that starts a run, and the job list it is registered in, are
// the application's.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure/failure.h"
#include "core/library/study_library.h"
#include "core/orvex/orvex_service.h"
#include "core/pixels/frame_cache.h"
#include "core/runtime/stop_flag.h"
#include "core/segmentation/status_sink.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/services/analysis_results.h"

namespace lumivane::core::orvex {

inline constexpr std::string_view kOrvexNotConfigured =
    "ORVEX is not configured on this server. Set ORVEX_URL (see orvex/README.md).";

// What a screening works with; everything must outlive the run.
struct ScreeningContext {
  library::StudyLibrary& library;
  pixels::FrameCache& frames;
  std::optional<OrvexConfig> config;  // none: not configured
  segmentation::StatusSink status;    // may be empty
};

// The progress text after `seconds` of waiting for the service.
std::string orvex_tick_text(std::uint64_t seconds);

// The run, as blocking work, from the series check to the saved screening. The new
// screening is saved before the series' older ones are removed. Fails with the stopped
// kind once `cancel` is seen.
std::expected<services::ScreenEntryResult, Failure> run_orvex_screen(
    ScreeningContext& context, const ::lumivane::dicom::SeriesSummary& series,
    const runtime::StopFlag& cancel);

}  // namespace lumivane::core::orvex
