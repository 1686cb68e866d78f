/*
 * Works out the allocator switches for processes started later: a pure function decides, and
 * choose_page_allocator feeds it from /dev and the environment, then sets the result.
 */
#include "app/window/page_allocator.h"

#include "core/runtime/environment.h"

namespace lumivane::app::window {

std::optional<std::string> page_allocator_switches(bool software_gl,
                                                   const std::optional<std::string>& users) {
  // Only the presence of `users` is tested, so whatever value it holds stands.
  if (!software_gl || users) return std::nullopt;
  return std::string(kFixedMmapThreshold);
}

void choose_page_allocator() {
  const bool software = gl_is_software_only("/dev", core::runtime::environment_variable);
  if (auto switches = page_allocator_switches(
          software, core::runtime::environment_variable(kAllocatorVariable))) {
    core::runtime::set_environment_variable(kAllocatorVariable, switches);
  }
}

}  // namespace lumivane::app::window
