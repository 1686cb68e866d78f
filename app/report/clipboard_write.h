#pragma once

// Putting a finished report on the system clipboard.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/app_handle.h"
#include "core/runtime/task.h"

namespace lumivane::app {

inline constexpr std::string_view kClipboardUnavailable = "Clipboard access is unavailable.";

// Writes `text` as plain text and, when given, `html` as the HTML form beside it, one
// write at a time in the process. Fails with "Clipboard access is unavailable." when the
// clipboard could not be written.
core::runtime::Task<std::expected<void, std::string>> clipboard_write(
    AppHandle& app, std::string text, std::optional<std::string> html);

}  // namespace lumivane::app
