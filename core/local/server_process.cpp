/*
 * Starts a local model server as a child process, waits until it answers, and ends it again. A
 * launch goes through a cleaned environment, an emptied log file and registration for the exit
 * hook before the health address is polled. The child sits behind a shared pointer with its own
 * lock, which polling and termination both take. Callers get a RunningServer only after a
 * successful health reply; a failed launch reports why, with the end of the log when the server
 * died by itself.
 */
#include "core/local/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/files/file_io.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::local {

namespace {

using namespace std::chrono_literals;

constexpr auto kReadyPollInterval = 400ms;
constexpr auto kProbeReplyLimit = 5s;
// At the pace where 20 checks make 2 seconds, 50 checks give a server 5 seconds to end in an
// ordinary stop.
constexpr int kTerminateChecks = 50;
// At exit every server gets 2 seconds to end before it is killed.
constexpr int kExitTerminateChecks = 20;
constexpr std::size_t kStoppedLogLines = 8;

// Names are compared exactly, with case, which is why the proxy variables appear in both
// spellings.
constexpr std::array<std::string_view, 10> kRemovedVariables{
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",  "http_proxy", "https_proxy",
    "all_proxy",  "PYTHONPATH",  "PYTHONHOME", "HF_TOKEN",   "LLAMA_API_KEY"};
// The llama.cpp server reads options from variables with this prefix, so inherited ones could add
// settings the launch did not ask for.
constexpr std::string_view kLlamaArgPrefix = "LLAMA_ARG_";

// Every server started since the last kill-all, held weakly. Never destroyed, so that
// the exit hook finds it whatever order the process's statics go in.
struct ServerRegistry {
  core::runtime::GuardedMutex mutex;
  std::vector<std::weak_ptr<SharedProcess>> processes LUMIVANE_GUARDED_BY(mutex);
};

ServerRegistry& server_registry() {
  // The initialiser of a local static runs once even with several threads, so the exit hook is
  // registered once, at first use.
  static ServerRegistry* r = [] {
    auto* made = new ServerRegistry;
    std::atexit(kill_all_server_processes);
    return made;
  }();
  return *r;
}

std::string_view name_of(std::string_view entry) {
  // Without an equals sign find returns npos, and the whole entry is taken as the name.
  return entry.substr(0, entry.find('='));
}

core::Failure storage_error(const std::error_code& error) {
  return {core::FailureKind::storage, "Storage error: " + error.message()};
}

core::Failure socket_error(int error) {
  return {core::FailureKind::internal, core::files::storage_error_text(error)};
}

}  // namespace

// Binding to port 0 on the loopback address lets the kernel choose a port, and getsockname reads
// back which one. The socket closes on return, leaving the port for the server to bind.
std::expected<std::uint16_t, core::Failure> pick_free_port() {
  const core::files::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(socket_error(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(socket_error(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(socket_error(errno));
  }
  return ntohs(address.sin_port);
}

// Variables of the launch replace inherited ones of the same name: from PATH=/bin, HF_TOKEN=x and
// A=1, with A=2 in the launch, the result is PATH=/bin and A=2. Dropping the old entry avoids
// duplicates, whose handling would be up to the child.
std::vector<std::string> server_environment(
    const std::vector<std::string>& inherited,
    const std::vector<std::pair<std::string, std::string>>& launch_env) {
  std::vector<std::string> out;
  for (const std::string& entry : inherited) {
    const std::string_view name = name_of(entry);
    bool removed = name.size() >= kLlamaArgPrefix.size() && name.starts_with(kLlamaArgPrefix);
    for (std::string_view r : kRemovedVariables) removed = removed || name == r;
    for (const auto& [n, v] : launch_env) removed = removed || name == n;
    if (!removed) out.push_back(entry);
  }
  for (const auto& [name, value] : launch_env) out.push_back(name + "=" + value);
  return out;
}

std::expected<RunningServer, core::Failure> spawn_runtime_and_wait_ready(
    const ServerLaunch& launch, std::string key, std::string pack_id, std::uint16_t port,
    const core::net::ExchangeStop& stop) {
  std::error_code error;
  if (launch.log_file.has_parent_path()) {
    std::filesystem::create_directories(launch.log_file.parent_path(), error);
    if (error) return std::unexpected(storage_error(error));
  }
  {
    // Opened only to create or empty the log, and closed before the child starts. Lines from an
    // earlier run would otherwise turn up in the message about a server that stopped while
    // starting.
    const core::files::UniqueFd log(
        ::open(launch.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (log.get() < 0) {
      return std::unexpected(
          core::Failure{core::FailureKind::storage, core::files::storage_error_text(errno)});
    }
  }

  process::Command command{launch.program, launch.args,
                           server_environment(process::inheritable_environment(), launch.env),
                           launch.log_file, launch.working_dir};
  auto child = process::Child::start(command);
  if (!child) {
    return std::unexpected(core::Failure{
        child.error().kind,
        "Could not start " + launch.program.filename().string() + ": " + child.error().message});
  }
  // One instant serves both as the base of the readiness deadline and as the starting point of the
  // usage record.
  const SteadyClock::time_point started = SteadyClock::now();
  RunningServer server{"http://127.0.0.1:" + std::to_string(port), std::move(key),
                       std::move(pack_id), std::make_shared<SharedProcess>(std::move(*child)),
                       std::make_shared<ServerUsage>(started)};
  {
    // Registered before the wait for readiness, so that a program exit during that wait still ends
    // the child.
    ServerRegistry& r = server_registry();
    const core::runtime::GuardedLock lock(r.mutex);
    r.processes.push_back(server.process);
  }

  const std::string health = server.base_url + launch.health_path;
  if (auto checked = core::net::check_request_url(core::net::NetPurpose::LocalModelServer, health);
      !checked) {
    // From the spawn on, a return that gives up on a living child must end it first, since the
    // caller gets no handle to do so.
    kill_server_process(std::move(server));
    return std::unexpected(core::Failure{core::FailureKind::internal, checked.error().text()});
  }
  auto client = core::net::http_client_builder_for(core::net::NetPurpose::LocalModelServer)
                    .connect_timeout(kProbeReplyLimit)
                    .read_timeout(kProbeReplyLimit)
                    .total_timeout(kProbeReplyLimit)
                    .build();
  if (!client) {
    kill_server_process(std::move(server));
    return std::unexpected(core::Failure{core::FailureKind::internal, client.error()});
  }
  core::net::Request probe;
  probe.url = health;
  probe.headers.push_back({"Authorization", "Bearer " + server.key});

  const SteadyClock::time_point deadline = started + launch.ready_timeout;
  for (;;) {
    // Looked at before each probe, so that a server that crashed is reported at once with its log
    // instead of running into the deadline.
    if (!server_process_alive(server)) {
      return std::unexpected(
          core::Failure{core::FailureKind::unreachable,
                        "The local model server stopped while starting. " +
                            tail_log_lines(launch.log_file, kStoppedLogLines)});
    }
    const auto reply = client->fetch(probe, stop);
    // A refused connection or a status such as 503 is normal while a model loads, so anything
    // outside 200 to 299 just leads to another round. A good reply wins over a stop requested at
    // the same moment.
    if (reply && reply->head.status >= 200 && reply->head.status <= 299) return server;
    if (stop.requested()) {
      kill_server_process(std::move(server));
      return std::unexpected(core::Failure{core::FailureKind::stopped, "Cancelled."});
    }
    // Compared only after a probe, so the wait can outlast ready_timeout by about one pause and
    // one probe, some 5.4 seconds.
    if (SteadyClock::now() > deadline) {
      kill_server_process(std::move(server));
      return std::unexpected(core::Failure{core::FailureKind::timed_out,
                                           "The local model server did not become ready in time."});
    }
    std::this_thread::sleep_for(kReadyPollInterval);
  }
}

bool server_process_alive(const RunningServer& server) {
  const core::runtime::GuardedLock lock(server.process->lock);
  const auto ended = server.process->child.poll();
  // An error from poll counts as not alive, just like a child that has ended.
  return ended && !*ended;
}

SteadyClock::duration server_idle_time(const RunningServer& server, SteadyClock::time_point now) {
  return server.usage->idle_time(now);
}

ServerLease lease_server(const RunningServer& server) {
  return ServerLease(server.usage);
}

// The process lock is held for the whole termination, so server_process_alive on the same process
// waits until it is over. The parameter outlives the local lock, which keeps the mutex in
// existence until it is released.
void kill_server_process(RunningServer server) {
  const core::runtime::GuardedLock lock(server.process->lock);
  server.process->child.terminate(kTerminateChecks);
}

void kill_all_server_processes() {
  std::vector<std::weak_ptr<SharedProcess>> taken;
  {
    ServerRegistry& r = server_registry();
    const core::runtime::GuardedLock lock(r.mutex);
    // The list is taken out under the registry's lock and worked through without it, so slow
    // terminations do not block a registration. A second call finds only servers started since.
    taken.swap(r.processes);
  }
  for (const auto& weak : taken) {
    // An expired entry means that the last handle to that process is gone, so there is nothing
    // left to terminate here.
    if (auto process = weak.lock()) {
      const core::runtime::GuardedLock lock(process->lock);
      process->child.terminate(kExitTerminateChecks);
    }
  }
}

// Walks backwards from the end and gathers up to `count` lines that are not blank, then joins them
// in their original order. For "a\n\nb\n" and a count of 2 the result is "a / b": the empty lines
// use up no places. An unreadable file or invalid UTF-8 gives an empty string.
std::string tail_log_lines(const std::filesystem::path& path, std::size_t count) {
  std::vector<std::uint8_t> bytes;
  if (core::files::read_regular_file(path, true, bytes) != 0) return {};
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_valid_utf8(content)) return {};
  std::vector<std::string_view> lines;
  std::size_t end = content.size();
  while (end > 0 && lines.size() < count) {
    const std::size_t newline = content.rfind('\n', end - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = content.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!text::trim_white_space(line).empty()) lines.push_back(line);
    // The next round ends just before this newline, so the search always moves towards the start;
    // 0 ends the loop after the first line of the file.
    end = newline == std::string_view::npos ? 0 : newline;
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!out.empty()) out += " / ";
    out += *it;
  }
  return out;
}

}  // namespace lumivane::core::local
