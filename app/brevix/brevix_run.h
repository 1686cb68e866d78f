#pragma once

// X-ray anatomy of one frame of a radiograph (CR or DX): the frame's model input goes to
// the Brevix service, whose probability maps are reduced to the structures found and
// kept in the result cache for the overlay route. A repeated run on an unchanged image
// and frame is answered from the cache. The run is listed with the anatomy jobs as a
// remote one, so `anatomy_cancel`, and switching to local mode, end it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/app_handle.h"
#include "core/brevix/service.h"
#include "core/failure/failure.h"
#include "core/runtime/stop_flag.h"
#include "core/runtime/task.h"
#include "protocol/brevix/brevix_result.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/settings/settings_values.h"

namespace lumivane::app {

inline constexpr std::string_view kBrevixLocalMode =
    "X-ray anatomy (Brevix) runs only as a cloud service; it is off in local mode.";
inline constexpr std::string_view kBrevixNoImage = "No image to segment.";
inline constexpr std::string_view kBrevixNotRadiograph =
    "X-ray anatomy works on radiographs (CR or DX) only.";
inline constexpr std::string_view kBrevixMultiFrame =
    "X-ray anatomy works on single-frame radiographs only.";

// A run's progress line; none says the run has ended. A failure to emit is ignored.
void emit_brevix_status(AppHandle& app, const std::string& series_id,
                        std::optional<std::string> text);

// What one run works with; everything must outlive the run.
struct BrevixRunContext {
  AppState& state;
  ::lumivane::settings::SettingsValues settings;
  core::brevix::BrevixTransport transport;
  std::function<void(const std::string&)> status;  // may be empty
};

// The run after its first checks, as blocking work: the series' checks, the cache, the
// frame, the service and the mapping. Fails with the stopped kind once `cancel` is seen.
std::expected<::lumivane::brevix::BrevixResult, core::Failure> run_brevix(
    BrevixRunContext& context, const ::lumivane::dicom::SeriesSummary& series,
    const std::string& sop_uid, std::uint32_t frame, const core::runtime::StopFlag& cancel);

core::runtime::Task<std::expected<::lumivane::brevix::BrevixResult, std::string>> brevix_run(
    AppHandle& app, std::string seriesId, std::string sopUid, std::uint32_t frame);

// False in local mode; otherwise whether BREVIX_URL gives a usable address.
bool brevix_configured(AppState& state);

}  // namespace lumivane::app
