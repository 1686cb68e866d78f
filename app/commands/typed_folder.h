#pragma once

// A folder typed into the files dialog. The chooser completes what is typed inline: a
// folder typed with its slash ("…/ct120/") gets the start that its files' names share
// ("p0_slice0") added, and Enter answers that, a path that does not exist. Such an
// answer is the folder, which imports as the folder dialog's answer would.

#include <filesystem>
#include <vector>

namespace lumivane::app {

// `chosen` with each answer that is a folder plus the start of every name in it (and
// nothing of its own) replaced by that folder; every other path as it was.
std::vector<std::filesystem::path> typed_folders(std::vector<std::filesystem::path> chosen);

}  // namespace lumivane::app
