#include "app/window/page_close.h"

#include "app/window/window_app.h"

namespace lumivane::app::window {

namespace {

// How long a closing window waits for the page's saves.
constexpr guint kSaveWaitMs = 5000;

constexpr const char* kGuardKey = "lumivane-close-guard";

// The page's own hook; a page that has not set it up (still loading) has nothing to save.
constexpr const char* kSaveScript =
    "const close = window.lumivaneBeforeClose;"
    "return close ? close().then(() => null) : null;";

struct CloseGuard {
  WindowApp* app;
  WebKitWebView* view;
  bool asking = false;
  bool may_close = false;
};

// One ask, shared by the page's answer and the wait's end: the first closes the window
// (if it is still there), the last frees it.
struct CloseAsk {
  GWeakRef window;
  int holders = 2;
  bool over = false;
};

void ask_over(CloseAsk* ask) {
  if (!ask->over) {
    ask->over = true;
    if (auto* window = static_cast<GtkWidget*>(g_weak_ref_get(&ask->window))) {
      static_cast<CloseGuard*>(g_object_get_data(G_OBJECT(window), kGuardKey))->may_close = true;
      gtk_window_close(GTK_WINDOW(window));
      g_object_unref(window);
    }
  }
  if (--ask->holders == 0) {
    g_weak_ref_clear(&ask->window);
    delete ask;
  }
}

void on_page_saved(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error)) {
    g_object_unref(value);
  }
  // A page that failed to save has told the user so; the window closes all the same.
  if (error != nullptr) g_error_free(error);
  ask_over(static_cast<CloseAsk*>(data));
}

gboolean on_wait_over(gpointer data) {
  ask_over(static_cast<CloseAsk*>(data));
  return G_SOURCE_REMOVE;
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto& guard = *static_cast<CloseGuard*>(data);
  if (guard.may_close || !guard.app->showing_page()) return FALSE;
  if (guard.asking) return TRUE;
  guard.asking = true;
  // The user is done with the viewer: a call waiting on it ends now, not after the
  // page's saves, which a hung page never finishes.
  guard.app->page_gone();
  auto* ask = new CloseAsk;
  g_weak_ref_init(&ask->window, window);
  webkit_web_view_call_async_javascript_function(guard.view, kSaveScript, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_page_saved, ask);
  g_timeout_add(kSaveWaitMs, on_wait_over, ask);
  return TRUE;
}

}  // namespace

void save_page_before_close(GtkWidget* window, WebKitWebView* view, WindowApp& app) {
  auto* guard = new CloseGuard{&app, view};
  g_object_set_data_full(
      G_OBJECT(window), kGuardKey, guard,
      +[](gpointer data) { delete static_cast<CloseGuard*>(data); });
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), guard);
}

}  // namespace lumivane::app::window
