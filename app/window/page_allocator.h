#pragma once

// How the web process's allocator gives memory back. On software GL a WebGL texture is
// the web process's own malloc memory (a volume's is several megabytes). glibc raises its
// mmap threshold to the largest mapped block freed, so once the first volume's texture
// is freed, blocks that large come from the heap, which keeps its freed pages: each MPR or
// 3D view opened and closed left the web process ~20 MB larger. A fixed threshold keeps
// large blocks in mappings of their own, returned to the system when freed.

#include <optional>
#include <string>
#include <string_view>

#include "app/window/page_painting.h"

namespace lumivane::app::window {

// glibc's switches, read by each process at its start.
inline constexpr std::string_view kAllocatorVariable = "GLIBC_TUNABLES";
// glibc's own first threshold, kept fixed (a set threshold no longer moves).
inline constexpr std::string_view kFixedMmapThreshold = "glibc.malloc.mmap_threshold=131072";

// The switches the web process should start with: the fixed threshold where the GL is
// software only, none elsewhere. A user's own switches (`users`) stand.
std::optional<std::string> page_allocator_switches(bool software_gl,
                                                   const std::optional<std::string>& users);

// Sets the switches for the processes started from here on (the web process); this one
// read its own at its start. Call it before WebKit starts a process.
void choose_page_allocator();

}  // namespace lumivane::app::window
