#pragma once

// The workspace's slot in the application state: the lock that every writer of whole
// workspace sections holds across its read, merge and store (the page's saves, the
// restores and the annotation-file import), so that no writer's items are lost to
// another's stale copy; and the archive jobs that run, which an update installation
// waits for.

#include <mutex>

#include "core/runtime/job_group.h"

namespace lumivane::app {

struct WorkspaceSlot {
  // The jobs under `parent`, which must outlive the slot.
  explicit WorkspaceSlot(core::runtime::JobNode& parent)
      : exports(parent), restores(parent), share_imports(parent) {}

  std::mutex writes;
  // Each job counted by the mark its command holds from its start to its answer, the
  // file dialog included.
  core::runtime::JobGroup exports;  // backups and share exports
  core::runtime::JobGroup restores;
  core::runtime::JobGroup share_imports;
};

}  // namespace lumivane::app
