#pragma once

// `local_model_import`: the user picks model files or folders, and every file among them
// that is one of the catalogue's files is copied into the models folder (see
// core/local/model_import.h), with "local-models-import" telling the page how far the
// copying is.

#include <expected>
#include <string>
#include <vector>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"

namespace lumivane::app {

// The catalogue names imported or found in place, in the order processed; none when the
// picker was cancelled.
core::runtime::Task<std::expected<std::vector<std::string>, std::string>> local_model_import(
    AppHandle& app, bool folder);

}  // namespace lumivane::app
