#pragma once

// The local backend of anatomy segmentation: the TotalSegmentator server on this
// computer, started (or reused) through the local runtime and asked through the same
// client as the remote service.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/base/app_handle.h"
#include "core/failure/failure.h"
#include "protocol/services/segmentation_result.h"
#include "protocol/settings/settings_values.h"

namespace lumivane::app {

// Blocks until the server answers (or starts, then answers). A failure while the server
// no longer runs is reported as the computer running out of memory.
std::expected<services::SegmentationResult, core::Failure> run_local_segmentation(
    AppHandle& app, const ::lumivane::settings::SettingsValues& settings,
    std::vector<std::uint8_t> volume, const std::string& task,
    const std::vector<std::string>& structures, std::uint64_t max_reply_bytes,
    const std::atomic<bool>& cancel);

}  // namespace lumivane::app
