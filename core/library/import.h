#pragma once

// The import: a selection of files and ZIP archives taken into the study library in one
// run. Every candidate is parsed (in parallel, on the data-parallel pool), and the
// results are applied in selection order: a new image, a duplicate (the same SOP
// instance UID with the same content, only counted), a conflict (the same UID with other
// content: the stored image is kept and the file is reported) or a refusal (reported with
// the intake's sentence). New images are stored under their SHA-256 and recorded in one
// transaction, after which the index is rebuilt.
//
// The files of new images are written to their stored paths as the run goes (a file
// that replaces another goes through a ".part" sibling), flushed to disk with one flush
// of the file system once every candidate has been applied, and only then named by rows,
// which appear with the commit. A run that fails or is cancelled before that removes what
// it wrote and leaves the library as it was; one whose last step of storing or commit
// fails may leave new files in the store without rows, where a later import of the same
// content finds them and checks their length before trusting them, and the next start
// sweeps them. A kill or crash at any moment leaves every committed row a whole file.
//
// Threads. A run works on its caller's thread, which also receives every progress
// report; only the parsing and the writing of files fan out onto the data-parallel pool.
// Runs must not overlap on one library: two at once would write the same ".part" files
// and could pass the library budget together. One import at a time is the caller's rule
// (the command's import slot); other readers and writers of the library may run
// meanwhile, under the library's own locks.

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/library/import_gather.h"
#include "core/library/study_library.h"
#include "core/runtime/memory_budget.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/events/status.h"

namespace lumivane::core::library {

// How far a run is: `phase` is "Unpacking archive" (after each expanded entry of an
// archive: its 1-based position in the archive's directory, of all directory entries)
// or "Reading DICOM images" (after each parsed file is applied: a plain file's 1-based
// position in the selection, of the whole selection; an archive entry's 1-based position
// among the archive's expanded entries, of those). Called on the run's thread, as often
// as that; throttling is the receiver's business.
using ImportProgressSink = std::function<void(const events::ImportProgress&)>;

// Runs one import of `files` into `library`. Given `example_id`, every study that gets a
// new image is stored with that example id, and the summary's `studyIds` lists the
// studies carrying it even when nothing was added; without one, `studyIds` lists the
// studies that got new images, in the library's study order. `stop` is only read; once
// set, the run ends cancelled at its next check (at each gathered path, before each
// selected file, before applying each parse result, before each archive entry, before
// writing the new files of each batch or archive), but never once the files are being
// put in place and committed.
//
// Refused files, files declared over 256 MiB and conflicts are issues of the summary;
// names that the import ignores (hidden files, licences, DICOMDIR...) give nothing.
// The whole run fails with one sentence:
//   "Select at most 2,000 files per import."       (more than 2,000 candidates)
//   "Import exceeds 512 MiB."                      (declared sizes, before anything is read)
//   "Import or session memory limit reached. Remove a study or use a smaller selection."
//                                                  (bytes or files read pass 512 MiB or
//                                                   2,000, or with the library's stored
//                                                   bytes pass 768 MiB)
//   "File exceeds 256 MiB."                        (an archive longer than that when read)
//   the ZIP reader's sentences                     (an archive refused or damaged)
//   "Storage error: ...", "Library database error: ...", "Invalid data: ..."
//   "Cancelled."                                   (with `cancelled` set)
//
// Each file's parse holds its bytes read and, for a deflated data set, its inflated size
// in `parse_budget` while it runs: files wait for room there, and one that alone needs
// more than the whole budget is an issue with the budget's sentence.
//
// A duplicate whose stored file is missing or shorter than it should be has its file
// written again, so importing an image again mends what a crash or a lost file left.
std::expected<lumivane::dicom::ImportSummary, ImportFailure> import_selection(
    StudyLibrary& library, std::vector<ImportFile> files,
    const std::optional<std::string>& example_id, const std::atomic<bool>& stop,
    const ImportProgressSink& progress,
    core::runtime::MemoryBudget& parse_budget = core::runtime::import_parse_budget());

// `import_selection` without progress reports, for the workspace and share-file restore.
std::expected<lumivane::dicom::ImportSummary, ImportFailure> import_workspace_files(
    StudyLibrary& library, std::vector<ImportFile> files,
    const std::optional<std::string>& example_id, const std::atomic<bool>& stop);

}  // namespace lumivane::core::library
