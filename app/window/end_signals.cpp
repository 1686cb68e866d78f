/*
 * Receives the signals as main-loop callbacks through GLib, so the window can be closed from
 * ordinary code. All three share `closing_`: a SIGINT after a SIGTERM counts as the second signal.
 */
#include "app/window/end_signals.h"

#include <glib-unix.h>

#include <csignal>

#include "app/window/window_app.h"

namespace lumivane::app::window {

EndSignals::EndSignals(WindowApp& app)
    : app_(app), watches_{{{this, SIGTERM}, {this, SIGINT}, {this, SIGHUP}}} {
  for (std::size_t i = 0; i < watches_.size(); ++i) {
    // GLib keeps this pointer into `watches_`, so the object must not move while its sources
    // exist.
    sources_[i] = g_unix_signal_add(watches_[i].signal, &EndSignals::on_signal, &watches_[i]);
  }
}

EndSignals::~EndSignals() {
  for (const guint source : sources_) {
    if (source != 0) g_source_remove(source);
  }
}

gboolean EndSignals::on_signal(gpointer data) {
  const Watch& watch = *static_cast<Watch*>(data);
  EndSignals& self = *watch.owner;
  if (self.closing_) {
    // The close already runs: this one ends the program at once, by the signal's own
    // action.
    std::signal(watch.signal, SIG_DFL);
    std::raise(watch.signal);
    return G_SOURCE_CONTINUE;
  }
  self.closing_ = true;
  self.app_.close_window();
  // The source stays installed so that a repeated signal is still heard.
  return G_SOURCE_CONTINUE;
}

}  // namespace lumivane::app::window
