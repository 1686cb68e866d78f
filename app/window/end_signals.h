#pragma once

// SIGTERM, SIGINT and SIGHUP (a closed terminal, the system's shut-down) close the window
// as its close button does: the page saves first, then the program ends in its own order
// and exits with its code. A second one, while that close runs, ends the program at once.

#include <glib.h>

#include <array>

namespace lumivane::app::window {

class WindowApp;

class EndSignals {
 public:
  // Main thread; `app` must outlive this.
  explicit EndSignals(WindowApp& app);
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;
  ~EndSignals();

 private:
  struct Watch {
    EndSignals* owner;
    int signal;
  };
  static gboolean on_signal(gpointer data);

  WindowApp& app_;
  bool closing_ = false;
  std::array<Watch, 3> watches_;
  std::array<guint, 3> sources_{};
};

}  // namespace lumivane::app::window
