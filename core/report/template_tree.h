#pragma once

// Reading the report template library from the installation's templates folder: one
// subfolder per modality category, each holding the category's templates as ".txt" files.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/failure/failure.h"
#include "protocol/report/template_search.h"

namespace lumivane::core::report {

// The loaded library: the templates grouped into categories in listing order, and the
// search index built from them. Immutable once made; shared read-only by every command.
using ReportTemplateLibrary = ::lumivane::report::TemplateLibrary;

// A template file that the walk left out, and why.
struct SkippedTemplate {
  std::string path;  // "<category folder>/<file name>"
  Failure failure;
};

struct TemplateTree {
  ReportTemplateLibrary library;
  std::vector<SkippedTemplate> skipped;  // in walk order
};

// Builds the library from `folder`: its subfolders in byte order of their names (entries
// whose attributes cannot be read and entries that are not folders are skipped), in each
// the entries whose extension is exactly "txt", in byte order, read whole as UTF-8 and
// parsed as templates; then grouped and indexed. A folder that cannot be listed fails
// the whole load with kind storage and "Storage error: " and the system's text. One
// template file that cannot be read or is not UTF-8 (kind storage) or does not parse
// (kind invalid_data, the parser's text) is left out and named in `skipped`, so that
// one bad file does not take every other template with it.
std::expected<TemplateTree, Failure> read_report_template_tree(const std::filesystem::path& folder);

}  // namespace lumivane::core::report
