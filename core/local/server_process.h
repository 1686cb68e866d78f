#pragma once

// The local model servers as child processes: a free port on 127.0.0.1, a start with a
// cleaned environment and its output in a log file, the readiness probe, and the stop,
// one server at a time or all at once when the program ends. Which server runs when is
// the supervisor's (local_servers.h); what a start looks like, the launch profiles'.
//
// Every child is started in its own process group, which ends with this process
// (core/process/child.h), so nothing a server started outlives the program even when
// it crashes.
// The calls here block; the supervisor runs them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/failure/failure.h"
#include "core/local/server_usage.h"
#include "core/net/client.h"
#include "core/process/child.h"
#include "core/runtime/guarded_mutex.h"

namespace lumivane::core::local {

struct ServerLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;                            // in order, one word each
  std::vector<std::pair<std::string, std::string>> env;     // added to the cleaned environment
  std::filesystem::path working_dir;
  std::filesystem::path log_file;  // standard output and error; truncated at each start
  std::chrono::seconds ready_timeout{180};
  std::string health_path = "/health";
};

// The child behind a lock held only around one call on it. Shared by the running
// server and the process registry; the last holder to drop it ends the child.
struct SharedProcess {
  explicit SharedProcess(process::Child c) : child(std::move(c)) {}
  core::runtime::GuardedMutex lock;
  process::Child child LUMIVANE_GUARDED_BY(lock);
};

struct RunningServer {
  std::string base_url;  // "http://127.0.0.1:" and the port, no trailing slash
  std::string key;       // the bearer token the server demands
  std::string pack_id;
  std::shared_ptr<SharedProcess> process;
  std::shared_ptr<ServerUsage> usage;
};

// Binds 127.0.0.1 port 0, reads the port given and closes the listener; fails as internal
// with "Storage error: " and the system's text.
std::expected<std::uint16_t, core::Failure> pick_free_port();

// The environment a server starts with: `inherited` without the proxy variables,
// PYTHONPATH, PYTHONHOME, HF_TOKEN, LLAMA_API_KEY and every LLAMA_ARG_* variable, then
// the launch's pairs in order (a pair replaces an inherited variable of its name).
std::vector<std::string> server_environment(
    const std::vector<std::string>& inherited,
    const std::vector<std::pair<std::string, std::string>>& launch_env);

// Starts the launch (whose arguments name `port`), with the server environment over what
// this process lets a child inherit (`process::inheritable_environment`), and polls its
// health address every 400 ms, with the key as bearer token and a 5-second reply limit,
// until it answers 2xx: then the running server, in use 0. Fails as storage when its log
// cannot be written, as internal with "Could not start …", as unreachable with "The local
// model server stopped while starting. " and the log's last 8 lines, or, once the ready
// time-out has passed (the process is then stopped), as timed out with "The local model
// server did not become ready in time.". At `stop` the process is stopped and the start
// fails as stopped.
std::expected<RunningServer, core::Failure> spawn_runtime_and_wait_ready(
    const ServerLaunch& launch, std::string key, std::string pack_id, std::uint16_t port,
    const core::net::ExchangeStop& stop);

// True while the child runs.
bool server_process_alive(const RunningServer& server);
// The time since last use, zero when last use lies after `now`.
SteadyClock::duration server_idle_time(const RunningServer& server,
                                       SteadyClock::time_point now = SteadyClock::now());
// A lease on the server's usage.
ServerLease lease_server(const RunningServer& server);

// Asks the server to end, confirms it within 50 checks 100 ms apart, and kills it
// otherwise; then drops it.
void kill_server_process(RunningServer server);

// Stops every server started since the last call that still runs. The program calls it
// when it ends or restarts for an update, and it is registered to run at exit.
void kill_all_server_processes();

// The last `count` non-blank lines of a log, in file order, joined with " / "; empty when
// the file cannot be read or is not UTF-8.
std::string tail_log_lines(const std::filesystem::path& path, std::size_t count);

}  // namespace lumivane::core::local
