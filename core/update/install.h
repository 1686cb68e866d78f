#pragma once

// Installation of a verified package on Linux, for a program that runs from its own
// folder: the package is the new executable. It is written beside the running one as an
// exclusive sibling ".part" file, flushed, and renamed over it, so that a crash leaves
// either the old program or the new one; the caller then restarts the program.
//
// A program installed by the system's package manager lives under /usr and is updated
// by that package manager, never by itself.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/update/feed.h"
#include "core/update/minisign.h"

namespace lumivane::core::update {

// The running program's executable, with links resolved; or why it is not known.
std::expected<std::filesystem::path, std::string> running_executable();

// Whether the executable belongs to the system's package manager.
bool installed_by_package_manager(const std::filesystem::path& executable);

// Verifies `bytes` again against `key` and the release's signature and version, then
// puts exactly those bytes in place of `executable`, keeping its permission bits. A stale
// ".part" file from an earlier attempt is removed first; the new one is created
// exclusively, so nothing else at that name is ever written through. On failure the old
// executable is as it was.
std::expected<void, std::string> install_executable(const std::filesystem::path& executable,
                                                    const PublicKey& key, const Release& release,
                                                    std::span<const std::uint8_t> bytes);

// Replaces the process with `executable`, given the arguments this process started with.
// Returns only when that failed, with the reason.
std::string restart_program(const std::filesystem::path& executable);

}  // namespace lumivane::core::update
