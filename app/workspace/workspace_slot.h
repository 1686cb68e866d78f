#pragma once

// The workspace's slot in the application state: the lock that every writer of whole
// workspace sections holds across its read, merge and store (the page's saves, the
// restores and the annotation-file import), so that no writer's items are lost to
// another's stale copy.

#include <mutex>

namespace lumivane::app {

struct WorkspaceSlot {
  std::mutex writes;
};

}  // namespace lumivane::app
