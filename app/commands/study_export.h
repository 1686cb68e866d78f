#pragma once

// Saving from the library to a file of the user's choice: a study's stored DICOM files
// as a ZIP archive (`export_study`), and a file whose content the page sends
// (`save_export`). Both ask for the target in the save dialog and answer false when the
// user cancels it.
//
// The archive holds, in this order, stored and dated 1980-01-01: dicom/00001.dcm,
// dicom/00002.dcm, ... (each image of the study once, series by series), then for an
// example study LICENSE.txt and ATTRIBUTION.txt, then RESEARCH-USE.txt. It is written to
// the target's name with ".part" appended and renamed over the target once complete; a
// failure removes the partial file and leaves the target as it was.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "core/archive/zip_writer.h"
#include "core/runtime/task.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::app {

inline constexpr std::string_view kStudyExportName = "lumivane-original-dicom.zip";
// The name of `export_study` in the command table, which its body gives in its rejection
// of a call made before setup.
inline constexpr std::string_view kExportStudyCommand = "export_study";

core::runtime::Task<std::expected<bool, std::string>> export_study(AppHandle& app,
                                                                   std::string studyUid);
core::runtime::Task<std::expected<bool, std::string>> save_export(AppHandle& app, std::string name,
                                                                  std::string data, bool base64);

// Writes the archive of the study to `target`. Failures: "Storage error: ..." (the
// partial file or the rename), "That study is not in the library.", "Could not load
// required sample attribution.", the failure of reading a stored image, and
// `export_write_error`.
std::expected<void, std::string> write_study_export(const AppState& state,
                                                    std::string_view study_uid,
                                                    const std::filesystem::path& target);

// The SOP instance UIDs of the images the archive holds, in its order: the study's
// series in their order, each with its images in their order, an image that an earlier
// series listed already skipped. The n-th is written as dicom/n (padded to five digits).
std::vector<std::string> list_export_images(const dicom::StudySummary& study);

// "The export could not be written: " and the ZIP writer's text.
std::string export_write_error(const core::archive::ZipWriteError& error);

}  // namespace lumivane::app
