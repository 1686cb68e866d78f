#pragma once

// The report template library's slot in the application state: empty until the first
// successful load, then the same library for the rest of the process.

#include <memory>
#include <mutex>

#include "core/report/template_tree.h"

namespace lumivane::app {

struct ReportTemplateCache {
  // Held across a whole first load, so that commands arriving together load once.
  std::mutex mutex;
  std::shared_ptr<const core::report::ReportTemplateLibrary> library;
};

}  // namespace lumivane::app
