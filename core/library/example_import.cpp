/*
 * Turns an example id into an ordinary import: the archive is located, imported as a selection of
 * one file, and the resulting studies are then titled.
 */
#include "core/library/example_import.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/library/example_studies.h"

namespace lumivane::core::library {

std::expected<lumivane::dicom::ImportSummary, ImportFailure> import_example_study(
    const ResourceDirs& dirs, StudyLibrary& library, std::string_view id,
    const std::atomic<bool>& stop, const ImportProgressSink& progress) {
  auto located = locate_example_archive(dirs, id);
  if (!located) return std::unexpected(std::move(located.error()));
  const ExampleStudy& example = *located->example;

  std::error_code ec;
  // The archive can vanish after it was located, so a failed size query gives the same message as
  // a missing archive.
  const std::uintmax_t size = std::filesystem::file_size(located->path, ec);
  if (ec) {
    return std::unexpected(ImportFailure{core::FailureKind::storage,
                                         "This example is missing from the installation."});
  }
  std::vector<ImportFile> files;
  files.push_back({std::string(example.archive), located->path, size});

  auto summary =
      import_selection(library, std::move(files), std::string(example.id), stop, progress);
  if (!summary) return summary;
  if (summary->added > 0) {
    for (const std::string& study_id : summary->studyIds) {
      // Titles are stored one by one: if the second of three fails, the first keeps its new title
      // and the third is not touched.
      if (auto done = set_study_description(library, study_id, example.title); !done) {
        return std::unexpected(ImportFailure{core::FailureKind::database, std::move(done.error())});
      }
    }
  }
  return summary;
}

}  // namespace lumivane::core::library
