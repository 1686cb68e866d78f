#pragma once

// When the page's web process ends under it (a crash, or over its memory limit), the
// window is left blank. The page is then loaded again at kPageReloadedUri, with a line on
// standard error, and brings back the view the reader had; a second end soon after a load
// is not loaded again, rather than loading the page over and over: a small page of the
// window's own says so, with a link that loads the page again.
// A test start ends instead, with exit code 1 and the reason, so that its driver learns at
// once why the page stopped reporting, unless its script asked for the user's way first
// (test_start.h).

#include <webkit2/webkit2.h>

namespace lumivane::app::window {

class WindowApp;

// Main thread; `app` outlives the view. `test_reloads` is null outside a test start; in
// one, it says whether the page is loaded again as in a user's start.
void recover_from_page_crashes(WebKitWebView* view, WindowApp& app, const bool* test_reloads);

}  // namespace lumivane::app::window
