#pragma once

// Reading the report template library from the installation's templates folder: one
// subfolder per modality category, each holding the category's templates as ".txt" files.

#include <expected>
#include <filesystem>

#include "core/failure/failure.h"
#include "protocol/report/template_search.h"

namespace lumivane::core::report {

// The loaded library: the templates grouped into categories in listing order, and the
// search index built from them. Immutable once made; shared read-only by every command.
using ReportTemplateLibrary = ::lumivane::report::TemplateLibrary;

// Builds the library from `folder`: its subfolders in byte order of their names (entries
// whose attributes cannot be read and entries that are not folders are skipped), in each
// the entries whose extension is exactly "txt", in byte order, read whole as UTF-8 and
// parsed as templates; then grouped and indexed. The first failure ends the walk and no
// partial library is made: a folder that cannot be listed or a file that cannot be read
// or is not UTF-8 fails with kind storage and "Storage error: " and the system's text; a
// template that does not parse with kind invalid_data and the parser's text.
std::expected<ReportTemplateLibrary, Failure> read_report_template_tree(
    const std::filesystem::path& folder);

}  // namespace lumivane::core::report
