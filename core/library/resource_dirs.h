#pragma once

// The three resource folders of the installation: the example archives with their
// licence files and thumbnails (samples), the report templates (templates) and the
// images of the built-in manual (manual). Resolved once at start-up and held until exit.
//
// Where they are looked for, first match wins:
//   1. `LUMIVANE_RESOURCE_DIR`, when set to valid UTF-8: <value>/samples, <value>/templates,
//      <value>/manual, taken as they are (also empty or relative), none of them tested.
//   2. The installed resource folder, when it holds a folder "samples". An installed
//      program lives in <prefix>/bin; its resources in <prefix>/share/lumivane/resources
//      (`installed_resource_dir`).
//   3. The development tree: the repository's `resources/` folder, fixed when the program
//      was built (`resolve_dev_resource_dirs`), so that a program run from its build folder
//      finds the checked-out resources. Not tested either.
// A missing folder is not reported here; each use fails with its own sentence.

#include <filesystem>
#include <optional>

namespace lumivane::core::library {

struct ResourceDirs {
  std::filesystem::path samples;
  std::filesystem::path templates;
  std::filesystem::path manual;
};

// `installed` is the installed resource folder, when one is known.
ResourceDirs resolve_resource_dirs(const std::optional<std::filesystem::path>& installed);

// The folders of the development tree.
ResourceDirs resolve_dev_resource_dirs();

// <prefix>/share/lumivane/resources for the running program at <prefix>/bin/<name>, or
// none when the program's own path cannot be read.
std::optional<std::filesystem::path> installed_resource_dir();

}  // namespace lumivane::core::library
