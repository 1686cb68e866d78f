#include "app/window/main_loop.h"

#include <glib.h>

#include <memory>
#include <utility>

namespace lumivane::app::window {

void post_to_main_loop(core::runtime::Job job) {
  // An idle source of default priority on the default context: sources of one priority
  // run in the order they were added, which keeps replies and events in order.
  auto* queued = new core::runtime::Job(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<core::runtime::Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<core::runtime::Job*>(data); });
}

}  // namespace lumivane::app::window
