#pragma once

// The ORVEX abdominal screening service, a cloud service only: one abdominal CT series
// goes out as a gzip-compressed NIfTI-1 volume on a 1 × 1 × 5 mm grid, and a score per
// finding, the organs it looked at and their label volume come back. This is its
// client; the screening run that uses it is in screening_run.h.

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/segmentation/service_client.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/json/value.h"
#include "protocol/services/orvex.h"
#include "protocol/settings/settings_values.h"

namespace lumivane::core::orvex {

struct OrvexConfig {
  std::string url;    // trimmed, without trailing "/"; never empty
  std::string token;  // empty: no Authorization header
};

inline constexpr std::string_view kOrvexUnexpected =
    "The ORVEX service returned an unexpected result.";
inline constexpr segmentation::ServiceTexts kOrvexTexts{
    segmentation::kScreeningRequest.too_large,
    "Could not reach the ORVEX service. Try again.",
    "The ORVEX service rejected its token. Check ORVEX_TOKEN.",
    "This scan is too large for the ORVEX service.",
    "ORVEX could not screen this scan.",
    kOrvexUnexpected,
};

// ORVEX_URL and ORVEX_TOKEN; none when the address is missing or nothing but blanks and
// slashes.
std::optional<OrvexConfig> read_orvex_config(const ::lumivane::settings::SettingsValues& settings);

// A CT series that could be segmented (in ORVEX's words) and holds at least 10 images.
std::expected<void, Failure> check_orvex_eligibility(
    const ::lumivane::dicom::SeriesSummary& series);

// Posts `volume` to url/screen and reads the answer, held to the checks of
// `services::check_orvex_result` (its labels to what the workspace keeps, so that a
// screening that could not be saved and loaded again is refused here), the reply read
// into at most `max_reply_bytes` (a run's: `label_reply_cap` of the grid it sent). Blocks;
// ends with the stopped kind once `cancel` is seen.
std::expected<services::OrvexResult, Failure> request_orvex_screen(const OrvexConfig& config,
                                                                   std::vector<std::uint8_t> volume,
                                                                   std::uint64_t max_reply_bytes,
                                                                   const std::atomic<bool>& cancel);

// One finding of the screening tool's answer, flagged or among the highest scores.
struct FlaggedFinding {
  std::string finding;
  std::string organ;
  std::string score;
  friend bool operator==(const FlaggedFinding&, const FlaggedFinding&) = default;
};

// The entries of a `flagged` or `highestScores` list of the screening tool's answer:
// each element an object whose `finding`, `organ` and `score` are texts; none when any
// element is not.
std::optional<std::vector<FlaggedFinding>> read_finding_scores(const json::Value& list);

}  // namespace lumivane::core::orvex
