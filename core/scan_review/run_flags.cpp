/*
 * A background thread polls the source flags and the deadline, sets the linked flag at the first
 * hit and ends.
 */
#include "core/scan_review/run_flags.h"

namespace lumivane::core::scan_review {

namespace {
// Well inside the 50 ms in which the model client looks at its flag.
constexpr std::chrono::milliseconds kLinkPoll{5};
}  // namespace

LinkedFlag::LinkedFlag(std::vector<core::runtime::StopFlag> sources,
                       std::optional<Clock::time_point> deadline) {
  watch_ = std::jthread([this, sources = std::move(sources), deadline](std::stop_token token) {
    while (!token.stop_requested()) {
      for (const auto& source : sources) {
        if (source && source->load()) {
          flag_->store(true);
          return;
        }
      }
      if (deadline && Clock::now() >= *deadline) {
        // Stored before the flag, so whoever sees the flag set by the deadline also finds
        // expired() true.
        expired_.store(true);
        flag_->store(true);
        return;
      }
      std::this_thread::sleep_for(kLinkPoll);
    }
  });
}

LinkedFlag::~LinkedFlag() {
  watch_.request_stop();
  // The thread uses this object's members, so it must end before they are destroyed.
  if (watch_.joinable()) watch_.join();
}

}  // namespace lumivane::core::scan_review
