#pragma once

// The one way the scan review reads and writes its checkpoint: the workspace document
// "scanReview", saved together with the marks, key images and notes of a batch in one
// library transaction, so that the checkpoint and its workspace items never disagree.
//
// A save with an expected cursor is optimistic: it is refused when the stored
// checkpoint is no longer the one the caller last saved (a restored workspace, or a new
// start, replaced it). The test runs inside the save's transaction, which holds the
// write lock from its start, so nothing can land between the test and the commit.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/failure/failure.h"
#include "core/library/study_library.h"
#include "core/library/workspace_rows.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/scan_review/checkpoint.h"
#include "protocol/workspace/annotation.h"
#include "protocol/workspace/image_note.h"
#include "protocol/workspace/key_image.h"

namespace lumivane::core::scan_review {

using ::lumivane::scan_review::ScanReview;
using ::lumivane::workspace::Annotation;
using ::lumivane::workspace::ImageNote;
using ::lumivane::workspace::KeyImage;

inline constexpr std::string_view kCheckpointKey = "scanReview";

// The workspace items saved with one checkpoint.
struct BatchItems {
  std::vector<Annotation> annotations = {};
  std::vector<KeyImage> keyImages = {};
  std::vector<ImageNote> notes = {};
  std::vector<std::string> removeAnnotationIds =
      {};  // removed, and not stored even if listed above
};

// The stored checkpoint; none when none is stored or it does not read as a valid review
// (its text not JSON included). Fails when the library cannot be read.
std::expected<std::optional<ScanReview>, Failure> load_review_checkpoint(
    core::library::StudyLibrary& library);

// Saves `checkpoint` with `items` (when given) in one transaction. `studies` is the
// library's current study list, in which every item's image must be found. With
// `expected_cursor` the stored checkpoint must have the same id and that cursor; items
// of an earlier attempt at the batch that starts there, and that `items` no longer
// hold, are deleted (only the batch's own key range is read). `also_delete` goes in the
// same transaction, before everything else: the start's removal of earlier AI items.
// Nothing is written when the save fails.
std::expected<void, Failure> save_review_checkpoint(
    core::library::StudyLibrary& library, std::span<const lumivane::dicom::StudySummary> studies,
    const ScanReview& checkpoint, const std::optional<BatchItems>& items,
    std::optional<std::uint64_t> expected_cursor,
    std::span<const core::library::ItemDelete> also_delete = {});

// The items of earlier AI reviews ("ai-" ids) whose images are in the study, in the
// sections annotations, keyImages and notes, as deletes for `save_review_checkpoint`.
// A stored body that does not read as its section's record is left alone.
std::expected<std::vector<core::library::ItemDelete>, Failure> previous_ai_items(
    core::library::StudyLibrary& library, std::string_view study_uid);

// The current UTC time as "2026-03-05T09:04:07.250Z" (always three digits of
// milliseconds).
std::string format_review_time();

}  // namespace lumivane::core::scan_review
