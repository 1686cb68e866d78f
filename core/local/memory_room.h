#pragma once

// Room in memory for a local server that is about to start: when the memory the system
// has available would not leave a margin for the new server, the running server of the
// other kind is stopped first, unless something is using it.

#include <cstdint>
#include <functional>
#include <string>

#include "core/local/local_servers.h"

namespace lumivane::core::local {

// Added to the starting pack's memory need.
inline constexpr std::uint64_t kMemoryMargin = 500'000'000;

// The physical memory available now, in bytes (MemAvailable of /proc/meminfo; 0 when it
// cannot be read).
std::uint64_t read_available_memory();

using MemoryReader = std::function<std::uint64_t()>;
// Tells the page which kind is starting and what is happening to it.
using RuntimeNotice = std::function<void(PackKind starting, const std::string& text)>;

// True when it stopped the other kind's server for `pack`. Does nothing while a server
// of the pack's own kind runs (the supervisor reuses or replaces it), or when no server
// of the other kind runs, or when available memory covers the pack's need and the
// margin. A server in use is never stopped: a line on standard error says so instead.
// Takes the other slot's lock for each step, never both slots at once.
bool make_room_for_runtime(LocalServers& servers, const Catalog& catalog, const Pack& pack,
                           const MemoryReader& available_memory, const RuntimeNotice& notice);

}  // namespace lumivane::core::local
