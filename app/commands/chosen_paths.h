#pragma once

// The paths that the last open dialog gave, for those whose bytes are not UTF-8. The page
// only holds text, so it is given such a path's cleaned text (U+FFFD for what does not
// decode); the import takes the text back and opens the path the dialog gave, byte for
// byte, rather than the cleaned text, which names no file.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/text/utf8.h"

namespace lumivane::app {

class ChosenPaths {
 public:
  // Keeps `chosen` (from one dialog, in place of what an earlier dialog gave) by `shown`,
  // the text the page is given for it. The last of several paths shown alike wins.
  void replace(std::map<std::string, std::filesystem::path> chosen) {
    std::lock_guard lock(mutex_);
    paths_ = std::move(chosen);
  }

  // The texts the page is given for `chosen` (from a dialog or a drop), keeping those
  // whose bytes are not UTF-8 in place of what came before.
  std::vector<std::string> offer(const std::vector<std::filesystem::path>& chosen) {
    std::vector<std::string> shown;
    shown.reserve(chosen.size());
    std::map<std::string, std::filesystem::path> not_utf8;
    for (const auto& path : chosen) {
      shown.push_back(text::clean_utf8(path.native()));
      if (shown.back() != path.native()) not_utf8[shown.back()] = path;
    }
    replace(std::move(not_utf8));
    return shown;
  }

  // The path the dialog gave for `shown`, or `shown` itself as a path.
  std::filesystem::path resolve(const std::string& shown) const {
    std::lock_guard lock(mutex_);
    const auto it = paths_.find(shown);
    return it != paths_.end() ? it->second : std::filesystem::path(shown);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> paths_;
};

}  // namespace lumivane::app
