#pragma once

// A window asked to close (by the user, the test start or an update's restart) lets the
// page save first what it keeps for a pause: the view just left, a mark being dragged, a
// report being typed. The page answers when every save has ended, or a few seconds pass;
// then the window closes. A window not showing the page closes at once. Either way the
// viewer's calls still waiting end as soon as the window is asked to close.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lumivane::app::window {

class WindowApp;

// Main thread; `app` outlives the window, which owns what this keeps.
void save_page_before_close(GtkWidget* window, WebKitWebView* view, WindowApp& app);

}  // namespace lumivane::app::window
