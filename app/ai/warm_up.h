#pragma once

// The warm-up of the local assistant: the server is started when it does not run, and
// sent the assistant's on-device request once, with one word and room for one token of
// answer, so that it has read its instructions before the user's first question. One
// warm-up runs at a time, and a server that was warmed up for its pack is not sent a
// second request.

#include <expected>
#include <string>

#include "app/base/app_handle.h"
#include "core/failure/failure.h"
#include "core/runtime/task.h"

namespace lumivane::app {

// Nothing at once when local mode is off or another warm-up runs; else the failure of the
// start or the request, with its kind: refused when no assistant pack is installed.
core::runtime::Task<std::expected<void, core::Failure>> warm_up_local_assistant(AppHandle& app,
                                                                                AppState& state);

// The command: the warm-up, its failure answered as its sentence.
core::runtime::Task<std::expected<void, std::string>> local_assistant_warm_up(AppHandle& app);

}  // namespace lumivane::app
