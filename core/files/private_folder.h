#pragma once

#include <filesystem>

namespace lumivane::core::files {

// Creates `folder` and any missing parents, each with mode 0700 whatever the process's
// umask, so that the library and the secrets file never sit in a folder others can list.
// Folders that already exist keep their mode. Returns 0 or an errno value.
int make_private_folders(const std::filesystem::path& folder);

}  // namespace lumivane::core::files
