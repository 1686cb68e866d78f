#pragma once

// X-ray anatomy of one frame of a radiograph (CR or DX): the frame's model input goes to
// the Brevix service, whose probability maps are reduced to the structures found and
// kept in the result cache for the overlay route. A repeated run on an unchanged image
// and frame is answered from the cache. The command that starts a run, and the job list
// it is registered in, are the application's.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/brevix/result_cache.h"
#include "core/brevix/service.h"
#include "core/failure/failure.h"
#include "core/library/study_library.h"
#include "core/pixels/frame_cache.h"
#include "core/runtime/stop_flag.h"
#include "core/segmentation/status_sink.h"
#include "protocol/brevix/brevix_result.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/settings/settings_values.h"

namespace lumivane::core::brevix {

inline constexpr std::string_view kBrevixNoImage = "No image to segment.";
inline constexpr std::string_view kBrevixNotRadiograph =
    "X-ray anatomy works on radiographs (CR or DX) only.";
inline constexpr std::string_view kBrevixMultiFrame =
    "X-ray anatomy works on single-frame radiographs only.";

// What one run works with; everything must outlive the run.
struct BrevixRunContext {
  library::StudyLibrary& library;
  pixels::FrameCache& frames;
  BrevixResultCache& results;
  ::lumivane::settings::SettingsValues settings;
  BrevixTransport transport;
  segmentation::StatusSink status;  // may be empty
};

// The run after its first checks, as blocking work: the series' checks, the cache, the
// frame, the service and the mapping. Fails with the stopped kind once `cancel` is seen.
std::expected<::lumivane::brevix::BrevixResult, Failure> run_brevix(
    BrevixRunContext& context, const ::lumivane::dicom::SeriesSummary& series,
    const std::string& sop_uid, std::uint32_t frame, const runtime::StopFlag& cancel);

}  // namespace lumivane::core::brevix
