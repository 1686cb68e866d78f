#pragma once

#include <string_view>

namespace lumivane::core::archive {

// True when an import skips the file of this name without an issue. `name` is a display
// name of a selected file or an archive entry name, with '/' (and only '/') between its
// components. Skipped are: directory entries (a trailing '/'); anything under or named by
// a hidden component (at least two characters starting with '.', so ".git" and ".." but
// not "."); macOS resource forks (a component of at least eight characters starting with
// "__MACOSX"); and, by the last component in ASCII upper case, names starting with
// "LICENSE" or "README" and the name "DICOMDIR".
bool is_ignored_import_name(std::string_view name);

}  // namespace lumivane::core::archive
