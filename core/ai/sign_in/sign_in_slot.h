#pragma once

// The pending browser sign-in of one kind, as the application state records it, and the
// counter that numbers the sign-ins of that kind.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/runtime/stop_flag.h"

namespace lumivane::core::ai {

struct SignInSlot {
  // Guards `generation` and `stop`; held only to take, compare or replace them.
  std::mutex mutex;
  std::uint64_t generation = 0;           // the sign-in that registered last
  std::optional<core::runtime::StopFlag> stop;  // present exactly while one is pending
  // Each start of a sign-in adds 1 and takes the new value as its generation.
  std::atomic<std::uint64_t> counter{0};

  std::uint64_t next_generation() { return counter.fetch_add(1) + 1; }

  // Takes the pending sign-in's flag out and sets it; answers whether there was one.
  bool cancel_pending();

  bool pending();

  // Registers sign-in `generation` with `flag`, unless a newer sign-in holds the slot:
  // then `flag` is set and false answered. A flag of an older sign-in found in the slot
  // is set: that sign-in ends as cancelled.
  bool register_newest(std::uint64_t generation, const core::runtime::StopFlag& flag);

  // Empties the slot when sign-in `generation` still holds it; answers whether it did.
  bool release(std::uint64_t generation);
};

}  // namespace lumivane::core::ai
