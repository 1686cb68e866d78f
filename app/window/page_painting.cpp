/*
 * Decides from the device directory and the environment whether the GL is software only, and sets
 * the CPU painting switch if so. The directory and the lookup are parameters; only
 * choose_page_painting names the real ones.
 */
#include "app/window/page_painting.h"

#include <system_error>

#include "core/net/url.h"
#include "core/runtime/environment.h"

namespace lumivane::app::window {

namespace {

// Read as Mesa reads its switches: set is on, but for "0", "n", "no", "f" and "false" in
// any case.
bool mesa_switch_on(const std::optional<std::string>& value) {
  if (!value) return false;
  // Anything outside this list counts as on: "False" is off, while "2" or "off" is on.
  for (const std::string_view off : {"0", "n", "no", "f", "false"}) {
    if (core::net::equal_ignoring_ascii_case(*value, off)) return false;
  }
  return true;
}

bool has_gpu_device(const std::filesystem::path& devices) {
  std::error_code error;
  if (std::filesystem::exists(devices / "nvidiactl", error)) return true;
  // With the error code, a missing or unreadable "dri" folder ends the loop instead of throwing
  // and counts as no device. An entry such as "renderD128" is a match; "card0" is not.
  for (std::filesystem::directory_iterator entry(devices / "dri", error), end;
       !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

bool gl_is_software_only(const std::filesystem::path& devices, EnvironmentLookup environment) {
  return mesa_switch_on(environment("LIBGL_ALWAYS_SOFTWARE")) || !has_gpu_device(devices);
}

bool should_paint_on_cpu(const std::filesystem::path& devices, EnvironmentLookup environment) {
  // Any value blocks the choice, even "0", because only presence is tested.
  if (environment(kCpuPaintingVariable)) return false;
  return gl_is_software_only(devices, environment);
}

void choose_page_painting() {
  if (should_paint_on_cpu("/dev", core::runtime::environment_variable)) {
    core::runtime::set_environment_variable(kCpuPaintingVariable, "1");
  }
}

}  // namespace lumivane::app::window
