#pragma once

// The restore of a workspace archive into the study library: its images become library
// images, its studies keep their example marks and descriptions, and its workspace is
// merged into the saved one.
//
// Everything that can refuse an archive is checked before the first write: the ZIP's
// directory and every entry's bytes against the limits, the manifest and its records,
// the workspace, each image's hash, parse and SOP instance UID, the library's room and
// every image reference. Only then are the new images imported, in batches of at most
// 2,000 images and 400 MiB with one example id each, the study descriptions set and the
// merged workspace stored, last.
//
// Memory. Entries are streamed from the archive: the check holds the manifest and one
// image at a time, the import one batch; an archive on disk is never read whole, and one
// in memory (a decrypted share file) is never copied.
//
// Concurrency. One restore at a time, and never beside an import, is the caller's rule
// (the command's import slot). The saved workspace is read again, merged and stored
// under `workspace_writes`, which every writer of whole workspace sections takes, so a
// save made while the images were imported is merged rather than lost.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/archive/zip_source.h"
#include "core/library/study_library.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::core::workspace {

// Restores a file the user chose: a name ending in ".json" (in any case) is an annotation
// file (annotation_file.h), anything else an archive. Refuses with "Storage error: ..."
// when the file cannot be read, "Annotation JSON exceeds 10 MiB.", "Workspace archive
// exceeds the library size limit." (over 780 MiB), then as `restore_archive`.
std::expected<lumivane::dicom::ImportResult, std::string> restore_workspace_archive(
    core::library::StudyLibrary& library, const std::filesystem::path& path,
    std::mutex& workspace_writes);

// The restore of the archive in `source`, which must stay unchanged while it runs (a
// file that changes under it makes the import fail, before the workspace is stored).
// Refusals, before any write: "This file is not a Lumivane backup." (bytes that do not
// begin as a ZIP, or a ZIP without a manifest at its root), the ZIP reader's sentences,
// "This is not a valid Lumivane workspace archive." (a manifest repeated, too large or
// not a backup's), the workspace check's sentences, "The workspace contains
// duplicate file identifiers.", "The workspace is missing a DICOM file.", "A workspace
// image does not match its manifest.", the DICOM intake's sentences, "An image with this
// identifier already exists with different contents. Nothing was imported.", the
// library-room sentence, "The workspace refers to a missing image or an invalid frame.
// Nothing was imported.", the library's text. Failures while writing: the import's own
// sentences, "A workspace image could not be imported. Nothing was changed in the
// workspace.", "A workspace image could not be imported.", the library's text; images
// already imported stay.
std::expected<lumivane::dicom::ImportResult, std::string> restore_archive(
    core::library::StudyLibrary& library, const core::archive::ZipSource& source,
    std::mutex& workspace_writes);

}  // namespace lumivane::core::workspace
