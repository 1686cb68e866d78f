#include "app/commands/typed_folder.h"

#include <string>
#include <system_error>
#include <utility>

namespace lumivane::app {

namespace {

// Whether `path` is nothing but the chooser's completion in an existing folder: no file
// of that name, and every name the chooser lists there (hidden ones aside) starts with it.
bool completed_in_folder(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error) || error) return false;
  const std::filesystem::path folder = path.parent_path();
  const std::string start = path.filename().string();
  if (start.empty() || !std::filesystem::is_directory(folder, error)) return false;
  bool any = false;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    if (!name.starts_with(start)) return false;
    any = true;
  }
  return any && !error;
}

}  // namespace

std::vector<std::filesystem::path> typed_folders(std::vector<std::filesystem::path> chosen) {
  for (std::filesystem::path& path : chosen) {
    if (completed_in_folder(path)) path = path.parent_path();
  }
  return chosen;
}

}  // namespace lumivane::app
