#pragma once

// The local runtime's slot of the application state: the two local server slots, the
// cached hardware probe, the catalogue and the memory reader they go by (tests put
// their own in place before the first use), and the idle watchdog's thread.

#include <thread>

#include "core/local/hardware.h"
#include "core/local/local_servers.h"
#include "core/local/memory_room.h"
#include "protocol/local/catalog.h"

namespace lumivane::app {

struct LocalRuntimeSlot {
  const core::local::Catalog* catalog = &::lumivane::local::load_local_catalog();
  core::local::MemoryReader available_memory = core::local::read_available_memory;
  core::local::HardwareCache hardware;
  core::local::LocalServers servers;
  // Last, so that it stops before the servers it watches go.
  std::jthread watchdog;
};

}  // namespace lumivane::app
