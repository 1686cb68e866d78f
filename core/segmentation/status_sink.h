#pragma once

// Where a segmentation or screening run reports its progress lines. The application
// turns each line into a status event; a test may keep them.

#include <functional>
#include <string>

namespace lumivane::core::segmentation {

// One progress text; may be called from the run's thread and from the resampling thread.
using StatusSink = std::function<void(const std::string&)>;

}  // namespace lumivane::core::segmentation
