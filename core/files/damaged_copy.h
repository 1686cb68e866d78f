#pragma once

// Keeping what did not read (a settings document, the secrets file) out of the way of the
// fresh one that replaces it, so that the user can still look at it or mend it. The kept
// copy is named after the original: "<path>.damaged", or "<path>.damaged-2", "-3", ...
// when that name is taken; an existing file is never replaced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace lumivane::core::files {

// Moves the file `path` to the first free damaged name (its bytes and mode unchanged).
// Answers the new path, or the errno of the step that failed; on failure `path` stays.
std::expected<std::filesystem::path, int> set_aside_damaged(const std::filesystem::path& path);

// Writes `bytes` to a new file under the first free damaged name of `path`, mode 0600,
// flushed. Answers its path, or the errno; on failure nothing is left.
std::expected<std::filesystem::path, int> keep_damaged_copy(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> bytes);

}  // namespace lumivane::core::files
