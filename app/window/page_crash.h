#pragma once

// When the page's web process ends under it (a crash, or over its memory limit), the
// window is left blank. The page is then loaded again, with a line on standard error;
// a second end soon after a load is not loaded again, rather than loading the page over
// and over, and a dialog says so. A test start ends instead, with exit code 1 and the reason, so that its driver
// learns at once why the page stopped reporting.

#include <webkit2/webkit2.h>

namespace lumivane::app::window {

class WindowApp;

// Main thread; `app` outlives the view.
void recover_from_page_crashes(WebKitWebView* view, WindowApp& app, bool test_start);

}  // namespace lumivane::app::window
