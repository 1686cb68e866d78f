#pragma once

// Model files the user already has, brought into the store without downloading them: a
// chosen file, or any file down to three folders below a chosen folder, whose size and
// SHA-256 are those of a catalogue file for this platform is copied to the place where a
// download would have put it. Names and places on the user's disk do not matter. Nothing
// is installed; the next download of the pack finds the file complete and goes on.
//
// Runs on the calling thread and blocks: call it from the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/local/store.h"

namespace lumivane::core::local {

// How far the copying of one chosen path is: bytes copied, of the bytes of its files
// whose size matched. Told after every chunk of up to 1 MiB.
using ImportProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The staging folder, where copies are written before they move into the store.
std::filesystem::path import_staging_dir(const ModelStore& store);

// For each of `chosen` in order, the catalogue names of the files imported or found
// already in place, in the order processed (a file met twice is named twice). Each copy
// is hashed as it is written into the staging folder, under a name no other import of
// this process uses, and moved into place only when its size and digest match. Fails
// with "Storage error: " and the system's text at the first step that fails; what was
// moved into place by then stays.
std::expected<std::vector<std::string>, std::string> import_model_files(
    const ModelStore& store, const Catalog& catalog, const std::vector<std::filesystem::path>& chosen,
    const ImportProgressSink& progress);

}  // namespace lumivane::core::local
