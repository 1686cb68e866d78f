#pragma once

// Annotation files: a JSON document of annotations without their images, restored into
// the saved workspace when every annotation lies on an image the library holds. Two
// layouts are read: version 2, with `annotations` as stored, and version 1, with simpler
// `measurements` that are turned into annotations.

#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/library/study_library.h"
#include "protocol/dicom/instance.h"
#include "protocol/json/value.h"
#include "protocol/workspace/annotation.h"

namespace lumivane::core::workspace {

// The whole import of a file's bytes: read and checked, each annotation's image found in
// the library, merged by id after the saved annotations (at most 5,000 in all) and
// stored; answers how many annotations the file held. The merge and the store run under
// `workspace_writes`, so that no other writer of the workspace's sections slips in
// between. Failures, in their order: "Annotation JSON exceeds 10 MiB.", "This is not a
// valid Lumivane annotation file.", the annotation check's sentences, "Import the
// matching DICOM study before restoring these measurements." (version 1) or "... these
// annotations.", "A workspace can hold at most 5,000 annotations.", the library's text.
std::expected<std::uint64_t, std::string> import_annotation_file(
    core::library::StudyLibrary& library, std::span<const std::uint8_t> content,
    std::mutex& workspace_writes);

// The document's annotations, each checked; `instances` (every library image, in the
// library's order) serve the version-1 conversion.
std::expected<std::vector<::lumivane::workspace::Annotation>, std::string> read_annotation_file(
    const json::Value& document, std::span<const lumivane::dicom::Instance> instances);

// One version-1 measurement entry as an annotation on its image, unchecked.
std::expected<::lumivane::workspace::Annotation, std::string> convert_measurement_v1(
    const json::Value& entry, std::span<const lumivane::dicom::Instance> instances);

}  // namespace lumivane::core::workspace
