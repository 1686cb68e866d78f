#include "app/window/page_crash.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/window/window_app.h"
#include "app/window/window_config.h"

namespace lumivane::app::window {

namespace {

// A page that ends again this soon after it was loaded again is not loaded once more.
constexpr std::chrono::seconds kReloadQuietTime{30};

// Shown where the page was once it ended again soon after it was loaded again; its link
// loads the page as the window's own reload does.
constexpr std::string_view kStoppedPageUri = "lumivane-app://localhost/stopped.html";

std::string stopped_page() {
  return std::string(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Lumivane</title><style>
html, body { margin: 0; height: 100%; background: #0b0d12; color: #e4e8f1; color-scheme: dark;
  font: 13px/1.4 system-ui, "Cantarell", "DejaVu Sans", sans-serif; }
body { display: flex; align-items: center; justify-content: center; }
main { max-width: 36em; padding: 24px; }
a { display: inline-block; margin-top: 8px; padding: 6px 14px; border-radius: 6px;
  background: #2a6fd1; color: #fff; text-decoration: none; }
</style></head><body><main>
<p id="stopped">Lumivane's page stopped again right after it was loaded again. Your saved work is kept: load the page again, or close Lumivane and start it again.</p>
<a id="load-again" href=")") +
         std::string(kPageReloadedUri) + R"(">Load the page again</a>
</main></body></html>
)";
}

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
    // A window left blank would tell the user nothing: a small page of the window's own,
    // which needs nothing of the page's, says so and offers the load.
    webkit_web_view_load_html(view, stopped_page().c_str(), std::string(kStoppedPageUri).c_str());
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
