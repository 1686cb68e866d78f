#pragma once

// Writing a file where the user chose, so that a kill leaves nothing there: the file is
// written unnamed (O_TMPFILE) in the target's folder and linked into place once complete.
// Where the file system cannot do that it is written beside the target under a name of
// our own ("<target>.<unique>.part"), recorded first in a folder of the program's data
// directory, so that the next start removes exactly that file and never another.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace lumivane::core::files {

// The folder of the data directory that holds the records of partial files.
inline constexpr std::string_view kPartRecordsFolder = "partial-files";

// Writes the file `target` through `write` (which gets a descriptor open for writing
// and answers its own one-line failure), replacing a file there only once it is
// complete. `records` is the folder for the record of a partial file (created when
// needed). `unnamed` false skips the unnamed file (for tests of the other way). Storage
// failures answer "Storage error: " and the system's message. On failure nothing of the
// write is left.
std::expected<void, std::string> write_into_place(
    const std::filesystem::path& target, const std::filesystem::path& records,
    const std::function<std::expected<void, std::string>(int fd)>& write, bool unnamed = true);

// Removes every partial file that a record in `records` names (only a name ending in
// ".part", only when it is a regular file), then the records. Run once at start,
// before any write. Returns how many partial files it removed.
std::size_t sweep_recorded_parts(const std::filesystem::path& records);

}  // namespace lumivane::core::files
