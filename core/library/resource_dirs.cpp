/*
 * Picks one root from the environment, the installation or the source tree and appends the same
 * three names to it, so the folders never come from different roots.
 */
#include "core/library/resource_dirs.h"

#include <string_view>
#include <system_error>

#include "core/runtime/environment.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::library {

namespace {

ResourceDirs under(const std::filesystem::path& root) {
  return {root / "samples", root / "templates", root / "manual"};
}

}  // namespace

ResourceDirs resolve_resource_dirs(const std::optional<std::filesystem::path>& installed) {
  if (const auto value = core::runtime::environment_variable("LUMIVANE_RESOURCE_DIR");
      value && text::is_valid_utf8(*value)) {
    return under(*value);
  }
  std::error_code ec;
  // With `ec` a path that cannot be examined yields false instead of throwing, and the development
  // tree is used.
  if (installed && std::filesystem::is_directory(*installed / "samples", ec)) {
    return under(*installed);
  }
  return resolve_dev_resource_dirs();
}

ResourceDirs resolve_dev_resource_dirs() {
  return under(std::filesystem::path(LUMIVANE_SOURCE_ROOT) / "resources");
}

std::optional<std::filesystem::path> installed_resource_dir() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return std::nullopt;
  // Two parents up from the program: /usr/bin/x gives /usr, then /usr/share/lumivane/resources.
  return program.parent_path().parent_path() / "share" / "lumivane" / "resources";
}

}  // namespace lumivane::core::library
