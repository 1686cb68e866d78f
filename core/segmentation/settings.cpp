/*
 * Reads the segmentation service's configuration out of the settings values.
 * `read_segmentation_config` looks up each key through `value_of`, and without a usable address
 * there is no configuration at all. A spacing that cannot be used falls back to its default
 * instead of failing.
 */
#include "core/segmentation/settings.h"

#include <charconv>
#include <string_view>

#include "protocol/text/white_space.h"

namespace lumivane::core::segmentation {

namespace {

using ::lumivane::settings::SettingsValues;

// A missing key and an empty value look the same to callers. The view borrows from `settings`.
std::string_view value_of(const SettingsValues& settings, std::string_view key) {
  const auto found = settings.find(std::string(key));
  return found == settings.end() ? std::string_view() : std::string_view(found->second);
}

// A decimal number within 0.5..6.0, else `fallback`. from_chars takes no "+", so one
// leading "+" is skipped first; infinities and not-a-number fail the range test.
double spacing_of(const SettingsValues& settings, std::string_view key, double fallback) {
  std::string_view text = text::trim_white_space(value_of(settings, key));
  if (text.empty()) return fallback;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be read: "3mm" stops early and gives the fallback, as does a lone "+".
  if (error != std::errc() || end != text.data() + text.size()) return fallback;
  return value >= 0.5 && value <= 6.0 ? value : fallback;
}

bool lists_vertebrae_mr(std::string_view tasks) {
  while (true) {
    const std::size_t comma = tasks.find(',');
    // At the last entry `comma` is npos, and `substr` then takes all that is left.
    if (text::trim_white_space(tasks.substr(0, comma)) == "vertebrae_mr") return true;
    if (comma == std::string_view::npos) return false;
    tasks.remove_prefix(comma + 1);
  }
}

}  // namespace

// "base//" becomes "base", and a setting of slashes alone becomes empty, which counts as not
// configured.
std::string service_base_url(std::string_view setting) {
  std::string_view url = text::trim_white_space(setting);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::optional<SegmentationConfig> read_segmentation_config(const SettingsValues& settings) {
  if (settings.empty()) return std::nullopt;
  std::string url = service_base_url(value_of(settings, "SEGMENTATION_URL"));
  if (url.empty()) return std::nullopt;

  SegmentationConfig config;
  config.base_url = std::move(url);
  config.spacing_mm = spacing_of(settings, "SEGMENTATION_SPACING_MM", 3.0);
  // "total" is always offered; the MR task needs its entry in the list and has its own spacing.
  config.tasks.push_back({"total", config.spacing_mm});
  if (lists_vertebrae_mr(value_of(settings, "SEGMENTATION_TASKS"))) {
    config.tasks.push_back(
        {"vertebrae_mr", spacing_of(settings, "SEGMENTATION_MR_SPACING_MM", 1.5)});
  }
  config.token = std::string(text::trim_white_space(value_of(settings, "SEGMENTATION_TOKEN")));
  return config;
}

}  // namespace lumivane::core::segmentation
