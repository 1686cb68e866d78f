/*
 * Stops local servers left unused. The loop sleeps for one period, then runs a check that visits
 * the assistant slot and the segmentation slot in turn. In each, the decision, the removal from
 * the slot and the kill happen under one hold of the slot's lock, so a caller that locks the slot
 * never finds a server there that is being stopped. The messages are printed after both slots are
 * released.
 */
#include "core/local/idle_watch.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

namespace lumivane::core::local {

namespace {

bool idle_out(ServerSlot& slot, SteadyClock::duration limit, SteadyClock::time_point now) {
  const core::runtime::FifoGuard hold(slot.mutex);
  if (!slot.server) return false;
  const RunningServer& server = *slot.server;
  const bool ended = !server_process_alive(server);
  // An ended process is taken out whatever its leases. The limit itself is still allowed: with 300
  // s, a server idle for exactly 300 s stays.
  if (!ended && (server.usage->in_use() > 0 || server_idle_time(server, now) <= limit)) return false;
  RunningServer taken = std::move(*slot.server);
  slot.server.reset();
  kill_server_process(std::move(taken));
  return true;
}

}  // namespace

std::vector<PackKind> stop_idle_servers(LocalServers& servers, SteadyClock::time_point now) {
  std::vector<PackKind> stopped;
  for (const auto& [kind, limit] : {std::pair{PackKind::assistant, kAssistantIdleLimit},
                                    std::pair{PackKind::segmentation, kSegmentationIdleLimit}}) {
    if (idle_out(servers.slot(kind), limit, now)) stopped.push_back(kind);
  }
  for (PackKind kind : stopped) {
    std::fprintf(stderr, "local model server stopped after idling: %s\n",
                 std::string(server_kind_name(kind)).c_str());
  }
  return stopped;
}

void watch_local_model_idle(LocalServers& servers, std::stop_token stop,
                            std::chrono::nanoseconds period) {
  std::mutex mutex;
  std::condition_variable_any woken;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      woken.wait_for(lock, stop, period, [] { return false; });  // woken by the stop or the period
      if (stop.stop_requested()) return;
    }
    stop_idle_servers(servers, SteadyClock::now());
  }
}

}  // namespace lumivane::core::local
