#pragma once

// The two launch profiles: how an installed pack becomes the `ServerLaunch` of its
// server. An assistant pack starts llama.cpp's `llama-server` with its GGUF model and
// vision projector; a segmentation pack starts our segmentation server script with the
// Python of its environment part. The key goes to the server in its environment only,
// never on its command line.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/local/server_process.h"
#include "core/local/store.h"

namespace lumivane::core::local {

// The downloaded file named `file_name` among the part's files for the store's platform,
// provided it is on disk; else "<file_name> is not downloaded.".
std::expected<std::filesystem::path, std::string> resolve_part_file(const Part& part,
                                                                   const ModelStore& store,
                                                                   std::string_view file_name);

// The launches fail as invalid data when the catalogue or the installed files do not
// make the pack's server, and as storage when a file or folder cannot be written.

// The `llama-server` launch; `threads` 0 counts as 1.
std::expected<ServerLaunch, core::Failure> build_llama_server_command(
    const ModelStore& store, const Catalog& catalog, const Pack& pack, std::uint16_t port,
    const std::string& key, std::uint64_t threads);

// The segmentation server launch. Writes the built-in script into the environment part's
// folder unless the copy there is already identical, and makes its state folder.
std::expected<ServerLaunch, core::Failure> build_segmentation_server_command(
    const ModelStore& store, const Catalog& catalog, const Pack& pack, std::uint16_t port,
    const std::string& key);

// The built-in segmentation server script, "segmentation_server.py".
std::string_view segmentation_server_script();

}  // namespace lumivane::core::local
