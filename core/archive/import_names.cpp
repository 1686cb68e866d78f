/*
 * Decides from the name alone whether an import passes over a file: each component is tested for
 * hidden and resource-fork names, then the last one for a few fixed names.
 */
#include "core/archive/import_names.h"

#include <cstddef>

namespace lumivane::core::archive {
namespace {

// Whether `text`, with ASCII letters upper-cased, starts with `prefix` (upper case).
bool starts_with_upper(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_ignored_import_name(std::string_view name) {
  if (name.ends_with('/')) return true;
  std::string_view last;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    // With no slash left, the count is far too large and `substr` cuts it to the rest of the name.
    const std::string_view component = name.substr(start, slash - start);
    if (component.size() >= 2 && component.front() == '.') return true;
    if (component.size() >= 8 && component.starts_with("__MACOSX")) return true;
    last = component;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Prefix tests, so "readme.txt" and "Licenses.csv" match too, while "DICOMDIR" must be the whole
  // component.
  return starts_with_upper(last, "LICENSE") || starts_with_upper(last, "README") ||
         (last.size() == 8 && starts_with_upper(last, "DICOMDIR"));
}

}  // namespace lumivane::core::archive
