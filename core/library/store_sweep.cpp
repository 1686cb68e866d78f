/*
 * Walks the store two levels deep through open descriptors: each folder is opened without
 * following a link, and files are unlinked relative to it. A folder that cannot be opened is
 * passed over, and a file that cannot be removed is just not counted.
 */
#include "core/library/store_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "protocol/dicom/instance.h"

namespace lumivane::core::library {

namespace {

bool is_hex_pair(std::string_view name) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return name.size() == 2 && hex(name[0]) && hex(name[1]);
}

// The names in the folder open at `fd`, "." and ".." left out; the descriptor is taken.
std::vector<std::string> names_in(int fd) {
  std::vector<std::string> names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

std::size_t sweep_store_leftovers(const std::filesystem::path& root,
                                  const std::unordered_set<std::string>& named,
                                  std::stop_token stop) {
  const std::filesystem::path store = root / "dicom";
  const int store_fd = ::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (store_fd < 0) return 0;
  std::size_t removed = 0;
  // `names_in` closes the descriptor it takes, so it gets a duplicate and `store_fd` stays open
  // for `openat`. It returns the whole list before anything is unlinked, so removals cannot
  // disturb the reading.
  for (const std::string& prefix : names_in(::dup(store_fd))) {
    // Checked between folders only: one already begun is finished first.
    if (stop.stop_requested()) break;
    if (!is_hex_pair(prefix)) continue;
    const int folder_fd =
        ::openat(store_fd, prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) continue;
    for (const std::string& name : names_in(::dup(folder_fd))) {
      std::string_view hash = name;
      const bool part = hash.ends_with(".part");
      if (part) hash.remove_suffix(5);
      // In folder "ab", a hash starting with "cd" is left alone, as is a name that is no hash once
      // ".part" is cut off.
      if (!lumivane::dicom::is_content_hash(hash) || !hash.starts_with(prefix)) continue;
      if (!part && named.contains(name)) continue;
      if (::unlinkat(folder_fd, name.c_str(), 0) == 0) ++removed;
    }
    ::close(folder_fd);
  }
  ::close(store_fd);
  return removed;
}

}  // namespace lumivane::core::library
