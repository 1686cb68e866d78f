/*
 * Hands out running servers and stops them, with one slot for each kind. Every operation on a slot
 * takes its lock first and keeps it to the end, so checking, starting, leasing and stopping never
 * interleave for one kind, while the two kinds do not block each other. A caller gets a running
 * server back at once or sits through a full start, and keeps the server from being stopped as
 * idle by holding the lease.
 */
#include "core/local/local_servers.h"

#include <utility>

#include "core/local/launch_profiles.h"
#include "core/runtime/random_id.h"

namespace lumivane::core::local {

namespace {

// Takes the server out of the slot and stops it.
void stop_held(ServerSlot& slot) LUMIVANE_REQUIRES(slot.mutex) {
  // The slot is emptied before the kill, so it never refers to a process that is being stopped.
  if (!slot.server) return;
  RunningServer server = std::move(*slot.server);
  slot.server.reset();
  kill_server_process(std::move(server));
}

}  // namespace

std::string_view server_kind_name(PackKind kind) {
  return kind == PackKind::segmentation ? "segmentation" : "assistant";
}

std::expected<LocalServerAccess, core::Failure> acquire_local_server(
    LocalServers& servers, const Pack& pack, const ModelStore& store, const Catalog& catalog,
    std::uint64_t threads, const std::function<void()>& start_notice,
    const core::net::ExchangeStop& stop) {
  ServerSlot& slot = servers.slot(pack.kind);
  const core::runtime::FifoGuard hold(slot.mutex);
  // A server with the right pack whose process has ended does not count; it is cleared and started
  // anew below.
  if (slot.server && slot.server->pack_id == pack.id && server_process_alive(*slot.server)) {
    // The lease is taken while the slot is locked, so the idle check cannot remove the server
    // between the lookup and the lease.
    return LocalServerAccess{slot.server->base_url, slot.server->key, lease_server(*slot.server)};
  }
  stop_held(slot);
  if (start_notice) start_notice();

  const auto port = pick_free_port();
  if (!port) return std::unexpected(port.error());
  auto key = make_server_key();
  if (!key) return std::unexpected(std::move(key.error()));
  auto launch = pack.kind == PackKind::segmentation
                    ? build_segmentation_server_command(store, catalog, pack, *port, *key)
                    : build_llama_server_command(store, catalog, pack, *port, *key, threads);
  if (!launch) return std::unexpected(std::move(launch.error()));
  auto server = spawn_runtime_and_wait_ready(*launch, std::move(*key), pack.id, *port, stop);
  if (!server) return std::unexpected(std::move(server.error()));

  // Address, key and lease are taken before the server moves into the slot, as the local value
  // must not be read afterwards.
  LocalServerAccess access{server->base_url, server->key, lease_server(*server)};
  slot.server = std::move(*server);
  return access;
}

std::optional<std::string> running_pack_id(LocalServers& servers, PackKind kind) {
  ServerSlot& slot = servers.slot(kind);
  const core::runtime::FifoGuard hold(slot.mutex);
  if (slot.server && server_process_alive(*slot.server)) return slot.server->pack_id;
  return std::nullopt;
}

std::optional<std::uint64_t> server_in_use(LocalServers& servers, PackKind kind) {
  ServerSlot& slot = servers.slot(kind);
  const core::runtime::FifoGuard hold(slot.mutex);
  if (!slot.server) return std::nullopt;
  // The process is not checked here: a server that has ended still gives its count until it is
  // taken out, whereas running_pack_id already gives none.
  return slot.server->usage->in_use();
}

bool stop_local_server(LocalServers& servers, PackKind kind) {
  ServerSlot& slot = servers.slot(kind);
  const core::runtime::FifoGuard hold(slot.mutex);
  // The count is read under the lock that acquire_local_server holds when it grants a lease, so it
  // cannot grant a new one before the stop.
  if (!slot.server || slot.server->usage->in_use() > 0) return false;
  stop_held(slot);
  return true;
}

void force_stop_local_server(LocalServers& servers, PackKind kind) {
  ServerSlot& slot = servers.slot(kind);
  const core::runtime::FifoGuard hold(slot.mutex);
  stop_held(slot);
}

std::expected<std::string, core::Failure> make_server_key() {
  std::string key;
  // Each UUID has 36 characters, 4 of them hyphens; dropping those leaves 32 digits, and two
  // rounds make 64.
  for (int i = 0; i < 2; ++i) {
    const auto uuid = core::runtime::new_uuid_v4();
    if (!uuid) {
      return std::unexpected(core::Failure{
          core::FailureKind::internal, "Could not make the local model server's key: " + uuid.error()});
    }
    for (char c : *uuid) {
      if (c != '-') key += c;
    }
  }
  return key;
}

}  // namespace lumivane::core::local
