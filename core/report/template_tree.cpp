/*
 * Loads report templates from a two-level folder tree and makes the grouped library and its search
 * index from them. list_sorted fixes the order at both levels, read_template turns one file into a
 * template, and read_report_template_tree collects the results in that order before grouping them.
 * Errors travel as return values: system errors become storage failures, and a parser's message
 * becomes an invalid_data failure.
 */
#include "core/report/template_tree.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/files/file_io.h"
#include "protocol/report/report_template.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::report {

namespace {

namespace fs = std::filesystem;
namespace templates = ::lumivane::report;

std::unexpected<Failure> storage_failure(int error) {
  return std::unexpected(Failure{FailureKind::storage, core::files::storage_error_text(error)});
}

std::unexpected<Failure> storage_failure(const std::error_code& error) {
  // A value of 0 names no error, so EIO stands in for it.
  return storage_failure(error.value() != 0 ? error.value() : EIO);
}

// The folder's entries sorted by the bytes of their names.
std::expected<std::vector<fs::directory_entry>, Failure> list_sorted(const fs::path& folder) {
  // The error_code overloads report a failed listing here instead of throwing.
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return storage_failure(error);
  std::vector<fs::directory_entry> entries;
  while (it != fs::directory_iterator()) {
    entries.push_back(*it);
    it.increment(error);
    // Checked after each step, or a listing that broke off could pass for a complete one.
    if (error) return storage_failure(error);
  }
  // Directory iteration has no specified order; sorting makes the result repeatable. Bytes decide,
  // so "Z" comes before "a".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

// A template file's name: what follows its last dot is "txt" exactly, and a name whose
// only dot leads it (".txt") has no extension.
bool is_template_file_name(const fs::path& name) {
  // "knee.v2.txt" passes, "knee.TXT" does not.
  return name.extension().native() == ".txt";
}

std::expected<templates::ReportTemplate, Failure> read_template(const fs::path& file,
                                                                const std::string& folder_name) {
  std::vector<std::uint8_t> bytes;
  if (const int error = core::files::read_regular_file(file, true, bytes); error != 0) {
    return storage_failure(error);
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Checked before parsing, so the parser is given only valid UTF-8.
  if (!text::is_valid_utf8(text)) {
    return std::unexpected(
        Failure{FailureKind::storage, "Storage error: stream did not contain valid UTF-8"});
  }
  // The template is identified by folder and file name: "knee.txt" in "MR" is parsed as
  // "MR/knee.txt".
  auto parsed =
      templates::parse_report_template(folder_name + "/" + file.filename().native(), text);
  if (!parsed) return std::unexpected(Failure{FailureKind::invalid_data, parsed.error()});
  return std::move(*parsed);
}

}  // namespace

std::expected<ReportTemplateLibrary, Failure> read_report_template_tree(const fs::path& folder) {
  auto folders = list_sorted(folder);
  if (!folders) return std::unexpected(std::move(folders.error()));

  std::vector<templates::ReportTemplate> loaded;
  for (const fs::directory_entry& category : *folders) {
    std::error_code error;
    // is_directory follows symbolic links, so a link to a folder counts as a category. Files
    // directly under the top folder are passed over.
    if (!category.is_directory(error) || error) continue;
    auto entries = list_sorted(category.path());
    if (!entries) return std::unexpected(std::move(entries.error()));
    const std::string folder_name = category.path().filename().native();
    for (const fs::directory_entry& entry : *entries) {
      if (!is_template_file_name(entry.path().filename())) continue;
      auto parsed = read_template(entry.path(), folder_name);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      loaded.push_back(std::move(*parsed));
    }
  }

  ReportTemplateLibrary library;
  library.categories = templates::group_report_templates(std::move(loaded));
  // Built from the grouped categories, so the grouping has to be stored first.
  library.index = templates::build_template_search_index(library.categories);
  return library;
}

}  // namespace lumivane::core::report
