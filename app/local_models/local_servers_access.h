#pragma once

// The local servers as the rest of the program asks for them: the assistant's server
// for the chosen assistant pack, the segmentation server for the installed
// segmentation pack, each started on demand with a `local-runtime` notice for the page
// and shared under leases; and the idle watchdog that stops them once unused.
//
// The ensure calls may wait minutes for a server to start: call them from the blocking
// pool.

#include <expected>
#include <string>

#include "app/base/app_handle.h"
#include "core/local/local_servers.h"

namespace lumivane::app {

// The local assistant server, or why not: refused when no pack is installed, else the
// supervisor's failure.
std::expected<core::local::LocalServerAccess, core::Failure> ensure_local_server(AppHandle& app);
// The local segmentation server, or why not, as `ensure_local_server`.
std::expected<core::local::LocalServerAccess, core::Failure> ensure_local_segmentation_server(
    AppHandle& app);

// Stops the other kind's server when memory is short for `pack`; see memory_room.h.
bool make_room_for_runtime(AppHandle& app, const core::local::Pack& pack);

// Tells the page what the local runtime of `kind` is doing now; none when it is done.
void emit_local_runtime(AppHandle& app, core::local::PackKind kind,
                        std::optional<std::string> text);

// Starts the watchdog thread (setup calls it once); it checks every 60 seconds until
// the application state goes.
void start_local_model_idle_watchdog(AppHandle& app);

}  // namespace lumivane::app
