#pragma once

// The command of X-ray anatomy of one frame of a radiograph (the run is core/brevix's
// `run_brevix`) and its status event. The run is listed with the anatomy jobs as a
// remote one, so `anatomy_cancel`, and switching to local mode, end it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"
#include "protocol/brevix/brevix_result.h"

namespace lumivane::app {

inline constexpr std::string_view kBrevixLocalMode =
    "X-ray anatomy (Brevix) runs only as a cloud service; it is off in local mode.";

// A run's progress line; none says the run has ended. A failure to emit is ignored.
void emit_brevix_status(AppHandle& app, const std::string& series_id,
                        std::optional<std::string> text);

core::runtime::Task<std::expected<::lumivane::brevix::BrevixResult, std::string>> brevix_run(
    AppHandle& app, std::string seriesId, std::string sopUid, std::uint32_t frame);

// False in local mode; otherwise whether BREVIX_URL gives a usable address.
bool brevix_configured(AppState& state);

}  // namespace lumivane::app
