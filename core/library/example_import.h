#pragma once

#include <atomic>
#include <expected>
#include <string_view>

#include "core/library/import.h"
#include "core/library/resource_dirs.h"
#include "core/library/study_library.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::core::library {

// Opens the example study `id` of the installation: imports its archive from the samples
// folder, named by the archive's file name, with the row's id as the example id, and,
// when that added images, gives each study of the summary the row's title as its
// description. An example already in the library adds nothing and leaves the
// descriptions as they are; its studies are still listed in `studyIds`.
//
// Fails with "Unknown example study.", "This example is missing from the installation.",
// the import's failures (cancelled included) unchanged, or the failure to store a
// description (the images stay imported). Same threading rules as `import_selection`.
std::expected<lumivane::dicom::ImportSummary, ImportFailure> import_example_study(
    const ResourceDirs& dirs, StudyLibrary& library, std::string_view id,
    const std::atomic<bool>& stop, const ImportProgressSink& progress);

}  // namespace lumivane::core::library
