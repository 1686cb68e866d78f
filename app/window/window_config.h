#pragma once

// The fixed values of the main window: its label, title and sizes, the address of the
// page, and the content security policy of the web view.

#include <cstddef>
#include <string_view>

namespace lumivane::app::window {

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Lumivane";
inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 600;

// The page's files live under a scheme of their own, so that every path of the
// `lumivane` scheme stays one of its image routes. The page's origin is this scheme
// and host; the command channel and events serve that origin only.
inline constexpr std::string_view kPageScheme = "lumivane-app";
inline constexpr std::string_view kPageOrigin = "lumivane-app://localhost";
inline constexpr std::string_view kPageUri = "lumivane-app://localhost/index.html";
// The page loaded again after its web process ended (page_crash.h): it tells the reader.
inline constexpr std::string_view kPageReloadedUri = "lumivane-app://localhost/index.html#reloaded";
// The image scheme, as the page addresses it (the router's routes follow the host).
inline constexpr std::string_view kImageScheme = "lumivane";

// Sent as a header with every page file and repeated in the page's <meta>.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data: blob: lumivane: http://lumivane.localhost; "
    "connect-src 'self' ws://127.0.0.1:* ipc: http://ipc.localhost lumivane: http://lumivane.localhost; "
    "font-src 'self'";

// The stack of the thread that builds the window's context (the page's files among it).
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The exit code when the context cannot be built.
inline constexpr int kContextFailureExitCode = 101;

}  // namespace lumivane::app::window
