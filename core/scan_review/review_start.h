#pragma once

// A new scan review: one target per frame of the series (or of every series of its
// study), in the library's order, each with the display window saved for its series,
// under a fresh id; saved as the first checkpoint, replacing whatever was stored.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/failure/failure.h"
#include "core/library/study_library.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/scan_review/records.h"
#include "protocol/workspace/view.h"

namespace lumivane::core::scan_review {

using ::lumivane::scan_review::ReviewOptions;
using ::lumivane::scan_review::ScanReview;

class ReviewService;

// The name under which the model and the user see each series of the study: "Series "
// and its number (or its place in the study when the number is 0 or not a number), with
// " (p)" added when an earlier series already has that name.
std::map<std::string, std::string> build_series_aliases(const lumivane::dicom::StudySummary& study);

// The new review, not yet saved. `options` holds the trimmed, checked instruction.
// Fails with "Open the study or series you want to review." when no study has the
// series, "A source frame is missing." when a series' images hold fewer frames than its
// frame count, a sentence when an image has more frames than a review target can name,
// and the checkpoint validation's text otherwise.
std::expected<ScanReview, Failure> build_scan_review(
    std::span<const lumivane::dicom::StudySummary> studies, std::string_view series_id,
    const std::optional<workspace::SeriesViews>& saved_views, const ReviewOptions& options);

// Builds the review from the library and saves it as the only checkpoint; with
// `replace_previous` the items of earlier AI reviews of the study go in the same
// transaction, so a failed save removes nothing. Tells the service's sink that the
// workspace changed and makes the saved checkpoint the service's last saved copy.
std::expected<ScanReview, Failure> create_review_checkpoint(ReviewService& service,
                                                            const ReviewOptions& options,
                                                            std::string_view series_id,
                                                            bool replace_previous);

}  // namespace lumivane::core::scan_review
