/*
 * Keeps one last-used folder per dialog kind, filled in after a choice and looked up, with the
 * home folder behind it, before the next dialog opens.
 */
#include "app/window/dialog_folders.h"

#include <system_error>
#include <utility>

namespace lumivane::app::window {

namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

}  // namespace

DialogFolders::DialogFolders(std::filesystem::path home) : home_(std::move(home)) {}

std::filesystem::path DialogFolders::start(DialogKind kind) const {
  const std::filesystem::path& last = last_[static_cast<std::size_t>(kind)];
  // Checked at every call: a vanished folder is passed over but stays remembered, and counts again
  // if it returns.
  if (is_folder(last)) return last;
  if (is_folder(home_)) return home_;
  return {};
}

void DialogFolders::remember(DialogKind kind, const std::filesystem::path& shown,
                             const std::vector<std::filesystem::path>& chosen) {
  if (chosen.empty()) return;
  // With `shown` empty, choosing "/a/b.zip" notes "/a".
  last_[static_cast<std::size_t>(kind)] = shown.empty() ? chosen.front().parent_path() : shown;
}

}  // namespace lumivane::app::window
