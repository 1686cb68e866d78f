#pragma once

// The local server supervisor: one slot per server kind (the assistant's `llama-server`
// and the segmentation server), each a first-come-first-served mutex around the server
// it runs. A start holds its slot until the server answers, so a second caller waits and
// then shares the same server. Callers get the address, the key and a lease that marks
// the server as in use until they drop it.
//
// Every operation here but `make_server_key` may wait for a slot behind a start of up to
// a few minutes: call them from the blocking pool.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/local/server_process.h"
#include "core/local/store.h"
#include "core/net/client.h"
#include "core/runtime/fifo_mutex.h"

namespace lumivane::core::local {

struct ServerSlot {
  core::runtime::FifoMutex mutex;
  std::optional<RunningServer> server LUMIVANE_GUARDED_BY(mutex);
};

// Lives in the application state from setup to the end of the program.
class LocalServers {
 public:
  LocalServers() = default;
  LocalServers(const LocalServers&) = delete;
  LocalServers& operator=(const LocalServers&) = delete;

  // A segmentation pack's slot is the segmentation slot; any other pack's the assistant's.
  ServerSlot& slot(PackKind kind) {
    return kind == PackKind::segmentation ? segmentation_ : assistant_;
  }

 private:
  ServerSlot assistant_;
  ServerSlot segmentation_;
};

// "assistant" or "segmentation".
std::string_view server_kind_name(PackKind kind);

struct LocalServerAccess {
  std::string base_url;
  std::string key;
  ServerLease lease;
};

// A server for `pack`: the one in its slot when it runs that pack (no start, no notice);
// otherwise the slot's old server is stopped (its leases notwithstanding), `start_notice`
// is called, and a new server is started on a free port with a new key. On failure the
// slot is left empty and the failure of the step that failed is returned. A start ends
// at `stop` (the program's end), its process stopped.
std::expected<LocalServerAccess, core::Failure> acquire_local_server(
    LocalServers& servers, const Pack& pack, const ModelStore& store, const Catalog& catalog,
    std::uint64_t threads, const std::function<void()>& start_notice,
    const core::net::ExchangeStop& stop);

// The pack id of the kind's server while its process runs.
std::optional<std::string> running_pack_id(LocalServers& servers, PackKind kind);
// The kind's in-use count; none when its slot is empty.
std::optional<std::uint64_t> server_in_use(LocalServers& servers, PackKind kind);
// Stops the kind's server unless it is in use; true when a server was taken out.
bool stop_local_server(LocalServers& servers, PackKind kind);
// Stops the kind's server, in use or not.
void force_stop_local_server(LocalServers& servers, PackKind kind);

// A new access key: two random version-4 UUIDs as 64 lower-case hexadecimal digits; fails
// as internal when the system gives no random bytes.
std::expected<std::string, core::Failure> make_server_key();

}  // namespace lumivane::core::local
