/*
 * Runs one segmentation on this computer's server through the client of the remote service. The
 * server's address and key go into a copy of the settings, from which the usual config reader and
 * request work. A failed request is then checked against the servers still running, which decides
 * the failure the caller sees.
 */
#include "app/segmentation/local_segmentation.h"

#include "app/base/app_state.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/local_models/local_servers_access.h"
#include "core/segmentation/service_client.h"

namespace lumivane::app {

std::expected<services::SegmentationResult, core::Failure> run_local_segmentation(
    AppHandle& app, const ::lumivane::settings::SettingsValues& settings,
    std::vector<std::uint8_t> volume, const std::string& task,
    const std::vector<std::string>& structures, std::uint64_t max_reply_bytes,
    const std::atomic<bool>& cancel) {
  auto server = ensure_local_segmentation_server(app);
  if (!server) return std::unexpected(std::move(server.error()));
  // The lease marks the server in use until this run has its answer.
  const core::local::ServerLease lease = std::move(server->lease);
  ::lumivane::settings::SettingsValues pointed = settings;
  // Replacing both entries keeps a remote service's address and token out of this request; the
  // caller's settings stay unchanged.
  pointed["SEGMENTATION_URL"] = server->base_url;
  pointed["SEGMENTATION_TOKEN"] = server->key;
  const auto config = core::segmentation::read_segmentation_config(pointed);
  if (!config)
    return std::unexpected(core::Failure{core::FailureKind::internal,
                                         "The local segmentation server has no address."});
  auto result = core::segmentation::request_segmentation(
      core::segmentation::make_segmentation_client(*config), std::move(volume), task, structures,
      cancel, max_reply_bytes);
  // A stop keeps its own kind, since `anatomy_run_answer` turns only `stopped` into "Cancelled.".
  // While a segmentation server still runs, the request's own failure is returned as it is.
  if (!result && result.error().kind != core::FailureKind::stopped &&
      !core::local::running_pack_id(app.state()->local_runtime->servers,
                                    core::local::PackKind::segmentation)) {
    return std::unexpected(core::Failure{
        core::FailureKind::unreachable,
        "TotalSegmentator stopped while it was working, most likely because this computer ran "
        "out of memory. Close other applications and try again."});
  }
  return result;
}

}  // namespace lumivane::app
