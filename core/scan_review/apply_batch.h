#pragma once

// A checked batch answer turned into the review's workspace items and its next
// checkpoint. Every id is made here from the review id, the batch's cursor and the
// positions in the answer, never taken from the model: applying the same batch again
// makes the same ids, and the save replaces the earlier attempt's items.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/scan_review/checkpoint_store.h"
#include "core/scan_review/review_captures.h"
#include "protocol/scan_review/requests.h"

namespace lumivane::core::scan_review {

struct AppliedBatch {
  std::vector<Annotation> annotations;  // in creation order
  std::vector<KeyImage> keyImages;
  std::vector<ImageNote> notes;
  ScanReview checkpoint;
};

// The longest beginning of `text`, in whole characters, of at most `limit` UTF-16 units.
std::string cut_to_utf16_units(std::string_view text, std::size_t limit);

// A finding label without the codes the model was told not to write ("F3: ", "FindA ",
// "L1: ") and without slice or image numbers; the label as received (trimmed) when
// nothing would be left. Anatomical names that look like codes stay: "L4-L5 disc
// bulge", "L5 vertebra", "M1 segment".
std::string clean_finding_label(std::string_view label);

// The answer of the batch that starts at the checkpoint's cursor, with its captures and
// the request it answered. Fails as invalid data when the answer or the captures do not
// fit the checkpoint.
std::expected<AppliedBatch, core::Failure> apply_batch_result(
    const ScanReview& checkpoint, std::span<const ReviewCapture> captures,
    ::lumivane::scan_review::ReviewResult answer,
    const ::lumivane::scan_review::BatchReviewRequest& request);

}  // namespace lumivane::core::scan_review
