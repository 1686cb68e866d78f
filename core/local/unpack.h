#pragma once

// Extraction of a part's downloaded archive (ZIP, or TAR compressed with gzip) into a
// folder. Downloaded archives are outside input, so:
//   - an entry whose name, or a link whose target, would lead outside the folder
//     (absolute, a drive, or ".." climbing above it; for a link's target also a ".."
//     after a name, which could climb from wherever another link leads, and for a hard
//     link to a link that link's target read from its new folder) fails the extraction
//     with "an entry escapes the folder";
//   - nothing is ever written through a link: every folder on the way is opened without
//     following links, and a file, link or folder already in an entry's place is
//     replaced, never written into;
//   - files keep their permission bits but never set-user-id, set-group-id or sticky;
//   - devices, pipes and sockets are not made.

#include <expected>
#include <filesystem>
#include <string>

#include "core/failure/failure.h"

namespace lumivane::core::local {

// Extracts `archive` into `destination`, which must exist. The format follows the end of
// the file name in ASCII lower case: ".zip", ".tar.gz" or ".tgz". Entries of the same
// name replace what an earlier archive put there. Stops at the first failure, leaving
// what was written; the failure is "Could not extract {name}: {reason}" with the
// lower-cased file name (invalid data; storage for a file-system step of a TAR stream), or
// "Storage error: " and the system's text (storage).
std::expected<void, core::Failure> unpack_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& destination);

}  // namespace lumivane::core::local
