#pragma once

// The content-addressed image store: each stored DICOM file lies at
//   <data directory>/dicom/<first two hash characters>/<hash>
// named by the lower-case hexadecimal SHA-256 of its bytes. Identical files are stored
// once; several catalogue rows may name one file.
//
// Failures are "Storage error: " followed by the system's description.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::library {

// The path of the stored file named `hash` under the data directory `root`, or none
// when `hash` is not 64 lower-case hexadecimal digits: no other text ever becomes a
// path, whatever a catalogue row holds. Pure; touches no file.
std::optional<std::filesystem::path> stored_file_path(const std::filesystem::path& root,
                                                      std::string_view hash);

// Stores `bytes` as the file named `hash` (the caller computed it from the same bytes).
// A regular file of exactly that length already there is kept: it is this content.
// Anything else there (a file cut short by a crash, a file of another length, no file)
// is replaced: the bytes go to the sibling "<hash>.part", which is flushed to disk and
// renamed over the stored path, and the folder is flushed after the rename. Missing
// folders are created.
std::expected<void, std::string> store_file(const std::filesystem::path& root,
                                            std::string_view hash,
                                            std::span<const std::uint8_t> bytes);

// Whether the file named `hash` is a regular file of `size` bytes (a link is not one).
bool is_stored(const std::filesystem::path& root, std::string_view hash, std::uint64_t size);

// The whole content of the regular file at `path`; a link is not followed.
std::expected<std::vector<std::uint8_t>, std::string> read_stored_file(
    const std::filesystem::path& path);

}  // namespace lumivane::library
