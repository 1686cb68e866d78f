#pragma once

// Clears what a crash or a kill can leave in the content store: half-written ".part"
// files, and whole stored files that no catalogue row names (a kill between a file's
// rename and the commit of its row, or between a study's removal from the catalogue and
// the removal of its files).

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <unordered_set>

namespace lumivane::core::library {

// Removes, below `<root>/dicom/<two hex digits>/`, every "<hash>.part" and every stored
// file named by a content hash that is not in `named`. Nothing else is touched, and a
// file whose name is in `named` never is. Stops early when `stop` is set. Returns how
// many files it removed. Nothing may write to the store while it runs.
std::size_t sweep_store_leftovers(const std::filesystem::path& root,
                                  const std::unordered_set<std::string>& named,
                                  std::stop_token stop = {});

}  // namespace lumivane::core::library
