#include "app/window/page_crash.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/window/window_app.h"
#include "app/window/window_config.h"

namespace lumivane::app::window {

namespace {

// A page that ends again this soon after it was loaded again is not loaded once more.
constexpr std::chrono::seconds kReloadQuietTime{30};

struct CrashWatch {
  WindowApp* app;
  const bool* test_reloads;
  std::optional<std::chrono::steady_clock::time_point> last_reload;
};

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& watch = *static_cast<CrashWatch*>(data);
  watch.app->page_gone();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the program's own doing
  const char* why =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
  if (watch.test_reloads != nullptr && !*watch.test_reloads) {
    std::fprintf(stderr, "lumivane-test: the page's web process %s\n", why);
    return watch.app->exit(1);
  }
  const auto now = std::chrono::steady_clock::now();
  if (watch.last_reload && now - *watch.last_reload < kReloadQuietTime) {
    std::fprintf(stderr, "The page's web process %s again; the page is not loaded again.\n", why);
    // The window is blank now: the user is told so, and what to do.
    watch.app->message_dialog({.title = "The page stopped",
                               .message = "Lumivane's page stopped again right after it was "
                                          "loaded again. Close Lumivane and start it again.",
                               .kind = MessageDialogRequest::Kind::error},
                              [] {});
    return;
  }
  std::fprintf(stderr, "The page's web process %s; loading the page again.\n", why);
  watch.last_reload = now;
  webkit_web_view_load_uri(view, std::string(kPageReloadedUri).c_str());
}

}  // namespace

void recover_from_page_crashes(WebKitWebView* view, WindowApp& app, const bool* test_reloads) {
  // Kept for the life of the process, as the window is.
  auto* watch = new CrashWatch{&app, test_reloads, std::nullopt};
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), watch);
}

}  // namespace lumivane::app::window
