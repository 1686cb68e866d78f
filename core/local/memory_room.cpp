/*
 * Decides whether one running model server must give way before another starts. The questions run
 * in order of consequence: which slots are occupied, how much memory there is, whether the other
 * server is leased; only the final step stops anything. The memory reader and the notice arrive as
 * callables, so the caller chooses where the figure comes from and where the message goes.
 */
#include "core/local/memory_room.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "core/files/file_io.h"
#include "core/local/hardware.h"

namespace lumivane::core::local {

namespace {

PackKind other_kind(PackKind kind) {
  return kind == PackKind::segmentation ? PackKind::assistant : PackKind::segmentation;
}

void diagnostic(const std::string& line) {
  std::fprintf(stderr, "local models: %s\n", line.c_str());
}

}  // namespace

std::uint64_t read_available_memory() {
  std::vector<std::uint8_t> bytes;
  // A failed read gives 0, which make_room_for_runtime would take as no memory being available.
  if (core::files::read_regular_file("/proc/meminfo", true, bytes) != 0) return 0;
  return parse_meminfo({reinterpret_cast<const char*>(bytes.data()), bytes.size()}).availableBytes;
}

bool make_room_for_runtime(LocalServers& servers, const Catalog& catalog, const Pack& pack,
                           const MemoryReader& available_memory, const RuntimeNotice& notice) {
  if (running_pack_id(servers, pack.kind)) return false;
  const PackKind other = other_kind(pack.kind);
  const auto other_id = running_pack_id(servers, other);
  if (!other_id) return false;

  const std::uint64_t available = available_memory();
  // Equality is enough: a pack needing 4,000,000,000 bytes starts without stopping anything from
  // 4,500,000,000 available.
  if (available >= pack.ramBytes + kMemoryMargin) return false;
  if (server_in_use(servers, other).value_or(0) > 0) {
    diagnostic(*other_id + " is busy; starting " + pack.id + " beside it with " +
               format_size(available) + " available");
    return false;
  }

  const Pack* other_pack = find_pack(catalog, *other_id);
  const std::string other_name = other_pack != nullptr ? other_pack->name : *other_id;
  if (notice) notice(pack.kind, "Pausing " + other_name + " to free memory for " + pack.name + "\u2026");
  diagnostic("stopping " + *other_id + " to start " + pack.id + " (" + format_size(available) +
             " available, " + format_size(pack.ramBytes) + " needed)");
  // Looked at again under the lock: a caller may have taken a lease meanwhile.
  return stop_local_server(servers, other);
}

}  // namespace lumivane::core::local
