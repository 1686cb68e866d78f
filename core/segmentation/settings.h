#pragma once

// The segmentation service's settings: its address, its token, the tasks it offers and
// the voxel spacing at which volumes are resampled for each task. Pure: the effective
// settings map in, the configuration (or none when the service is not configured) out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/settings/settings_values.h"

namespace lumivane::core::segmentation {

struct SegmentationTask {
  std::string name;         // "total" (CT) or "vertebrae_mr" (spine MRI)
  double spacing_mm = 3.0;  // isotropic grid spacing of the task's volumes
};

struct SegmentationConfig {
  std::string base_url;                 // trimmed, without trailing "/"; never empty
  std::string token;                    // empty: requests carry no Authorization header
  std::vector<SegmentationTask> tasks;  // "total" first, then "vertebrae_mr" when offered
  double spacing_mm = 3.0;              // the "total" task's spacing
};

// A service address as the settings give it, with white space trimmed at both ends and
// every trailing "/" removed; empty when nothing is left.
std::string service_base_url(std::string_view setting);

// None when SEGMENTATION_URL is absent, empty, or nothing but blanks and slashes.
// SEGMENTATION_SPACING_MM (default 3.0) and SEGMENTATION_MR_SPACING_MM (default 1.5)
// are taken only within 0.5..6.0; SEGMENTATION_TASKS adds "vertebrae_mr" when it lists it.
std::optional<SegmentationConfig> read_segmentation_config(
    const ::lumivane::settings::SettingsValues& settings);

}  // namespace lumivane::core::segmentation
