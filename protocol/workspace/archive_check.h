#pragma once

// The check of a workspace that comes from outside the program (the workspace of an
// archive's manifest, and again the workspace a restore makes by merging it into the
// saved one), run before anything of it is written. Pure: it reads the document only.
//
// Every failure is the one sentence of `invalid_archive_error`, except an annotation
// that fails `validate_annotation`, which gives that check's own sentence. Texts are
// measured in characters (Unicode scalar values), label volumes in bytes. Each list is
// walked in order and the first record that fails ends the check.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "protocol/json/value.h"
#include "protocol/workspace/workspace.h"

namespace lumivane::workspace {

// "This is not a valid Lumivane workspace archive."
std::string invalid_archive_error();

// In this order: version 1; the section counts (annotations, key images and notes at
// most 5,000 each, reports 2,000, segmentations 500, screenings 500, studies 2,000); the
// navigation; the study views, then the series views, in key order; the annotations;
// the key images, notes, reports, segmentations, screenings and studies; the scan
// review's targets, when there is a review.
std::expected<void, std::string> check_archive_workspace(const Workspace& workspace);

// Every image reference the workspace makes, duplicates kept, in this order: the scan
// review's targets, the annotations', the key images' views', the notes', the views of
// the reports' observations, the navigation's slots, the series views, the slots of the
// study views. Fails only when the review's targets do not read.
std::expected<std::vector<ImageReference>, std::string> collect_archive_image_refs(
    const Workspace& workspace);

// The rules of the single records, true when the record passes.
// Each UID of 1 to 200 characters, a frame from 1 to 2,000.
bool check_image_reference(const ImageReference& reference);
// An active slot of 0 or 1, and each filled slot a valid saved view.
bool check_archive_navigation(const Navigation& navigation);
bool check_view_map_entries(const StudyViews& views);
bool check_view_map_entries_2(const SeriesViews& views);
bool check_archive_key_images(std::span<const KeyImage> key_images);
bool check_archive_notes(std::span<const ImageNote> notes);
bool check_archive_reports(std::span<const Report> reports);
bool check_archive_segmentations(std::span<const Segmentation> segmentations);
// Each an object with a string `id` of at most 100 characters and a string `studyUID`
// of at most 200, and a string `labels`, when it has one, of at most 12,000,000 bytes.
bool check_archive_screen_values(std::span<const json::Value> screens);
bool check_archive_studies(std::span<const WorkspaceStudy> studies);

// The `target` of each element of the review's `targets` array, read as an image
// reference (a missing member reads as null, and fails); the rule of
// `check_image_reference` is not applied. Fails when the review is not an object with
// such an array.
std::expected<std::vector<ImageReference>, std::string> read_scan_review_targets(
    const json::Value& scan_review);

}  // namespace lumivane::workspace
