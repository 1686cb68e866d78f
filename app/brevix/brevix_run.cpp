#include "app/brevix/brevix_run.h"

#include <chrono>
#include <utility>

#include "app/base/app_state.h"
#include "app/base/command_spec.h"
#include "app/segmentation/job_list.h"
#include "app/settings/settings.h"
#include "core/brevix/input.h"
#include "core/brevix/output.h"
#include "core/brevix/result_cache.h"
#include "core/library/study_library.h"
#include "core/net/policy.h"
#include "core/pixels/library_images.h"
#include "core/runtime/ticker.h"
#include "protocol/events/table.h"

namespace lumivane::app {

namespace {

namespace bx = core::brevix;
using core::Failure;
using core::FailureKind;
using ::lumivane::brevix::BrevixResult;

Failure brevix_refusal(std::string_view text) {
  return Failure{FailureKind::refused, std::string(text)};
}

void brevix_report(const BrevixRunContext& context, const std::string& text) {
  if (context.status) context.status(text);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

void emit_brevix_status(AppHandle& app, const std::string& series_id,
                        std::optional<std::string> text) {
  app.emit(events::serialize_brevix_status_event(
      events::kBrevixStatus, events::BrevixStatusEvent{series_id, std::move(text)}));
}

std::expected<BrevixResult, Failure> run_brevix(BrevixRunContext& context,
                                                const ::lumivane::dicom::SeriesSummary& series,
                                                const std::string& sop_uid, std::uint32_t frame,
                                                const core::runtime::StopFlag& cancel) {
  if (series.modality != "CR" && series.modality != "DX")
    return std::unexpected(brevix_refusal(kBrevixNotRadiograph));
  if (series.frameCount != series.instances.size())
    return std::unexpected(brevix_refusal(kBrevixMultiFrame));
  const auto config = bx::read_brevix_config(context.settings);
  if (!config) return std::unexpected(brevix_refusal(bx::kBrevixNotEnabled));
  const ::lumivane::dicom::Instance* image = nullptr;
  for (const auto& instance : series.instances) {
    if (instance.sopUID == sop_uid) {
      image = &instance;
      break;
    }
  }
  if (image == nullptr) return std::unexpected(brevix_refusal(kBrevixNoImage));

  bx::BrevixResultCache& cache = *context.state.brevix_results;
  if (auto cached = bx::find_cached_brevix_result(cache, sop_uid, frame);
      cached && cached->hash == image->hash)
    return cached->result;

  brevix_report(context, "Reading the image\u2026");
  auto decoded = core::pixels::load_decoded_frame(*context.state.frame_cache,
                                                  *context.state.library, sop_uid, frame);
  if (!decoded) return std::unexpected(Failure{FailureKind::invalid_data, decoded.error()});
  auto input = bx::prepare_brevix_input(**decoded);
  decoded->reset();
  if (!input) return std::unexpected(Failure{FailureKind::invalid_data, input.error()});
  if (cancel->load()) return std::unexpected(Failure::stopped());

  const auto start = std::chrono::steady_clock::now();
  brevix_report(context, bx::brevix_progress_text(0));
  std::vector<std::uint8_t> body = bx::brevix_input_body(input->values);
  auto reply = core::runtime::race_with_ticks(
      [&]() { return bx::request_brevix_segmentation(std::move(body), context.transport, config); },
      [&](std::uint64_t seconds) { brevix_report(context, bx::brevix_progress_text(seconds)); });
  if (cancel->load()) return std::unexpected(Failure::stopped());
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto maps = bx::check_brevix_output_shape(reply->probabilities);
  if (!maps) return std::unexpected(std::move(maps.error()));

  BrevixResult result;
  result.instanceUid = sop_uid;
  result.frame = frame;
  result.geometry = input->geometry;
  result.found = bx::map_brevix_output(*maps, input->geometry);
  result.model = std::move(reply->model);
  result.seconds = reply->seconds;
  result.elapsed = seconds_since(start);
  bx::store_brevix_result(cache, bx::BrevixCacheEntry{result, std::move(*maps), image->hash});
  return result;
}

core::runtime::Task<std::expected<BrevixResult, std::string>> brevix_run(AppHandle& app,
                                                                         std::string seriesId,
                                                                         std::string sopUid,
                                                                         std::uint32_t frame) {
  auto ready = ready_state(app, "brevix_run");
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;
  if (core::net::local_mode_on()) co_return std::unexpected(std::string(kBrevixLocalMode));
  auto series = core::library::find_series(*state.library, seriesId);
  if (!series) co_return std::unexpected(std::string(kBrevixNoImage));

  AnatomyJobHandle job = register_anatomy_job(*state.anatomy_jobs, true);
  const core::runtime::StopFlag cancel = job.cancel();
  BrevixRunContext context{
      state, collect_effective_settings(state), bx::brevix_transport(*cancel),
      [&app, seriesId](const std::string& text) { emit_brevix_status(app, seriesId, text); }};
  auto running =
      run_anatomy_job(job, [&] { return run_brevix(context, *series, sopUid, frame, cancel); });
  auto outcome = co_await running;

  { AnatomyJobHandle ended = std::move(job); }
  emit_brevix_status(app, seriesId, std::nullopt);
  co_return anatomy_run_answer(std::move(outcome));
}

bool brevix_configured(AppState& state) {
  if (core::net::local_mode_on()) return false;
  const auto url = effective_plain_setting(state, "BREVIX_URL");
  if (!url) return false;
  return bx::read_brevix_config({{"BREVIX_URL", *url}}).has_value();
}

}  // namespace lumivane::app
