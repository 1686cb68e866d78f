#pragma once

// An open dialog as a task awaits it: shown on the main thread, answered with the
// chosen paths in the dialog's order (none when cancelled).

#include <filesystem>
#include <utility>
#include <vector>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"

namespace lumivane::app {

// `app` must outlive the wait.
inline core::runtime::answer_of<std::vector<std::filesystem::path>> paths_chosen_in(
    AppHandle& app, OpenDialogRequest request) {
  return core::runtime::answer_of<std::vector<std::filesystem::path>>(
      [&app, request = std::move(request)](OpenDialogAnswer answer) mutable {
        app.open_dialog(std::move(request), std::move(answer));
      });
}

}  // namespace lumivane::app
