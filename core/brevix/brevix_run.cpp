/*
 * Takes one radiograph frame through the refusals, the cache lookup, decoding, the service call
 * and the reading of its answer, in that order, so the cheap checks fail before pixels are read or
 * sent. The decoded frame becomes input values, then request bytes, and the maps that come back
 * become the structures found. The geometry made with the input is needed again at the end to
 * place the maps on the image. The stop flag is looked at between the slow steps, not during them.
 */
#include "core/brevix/brevix_run.h"

#include <chrono>
#include <utility>
#include <vector>

#include "core/brevix/input.h"
#include "core/brevix/output.h"
#include "core/pixels/library_images.h"
#include "core/runtime/ticker.h"

namespace lumivane::core::brevix {

namespace {

using ::lumivane::brevix::BrevixResult;

Failure brevix_refusal(std::string_view text) {
  return Failure{FailureKind::refused, std::string(text)};
}

void brevix_report(const BrevixRunContext& context, const std::string& text) {
  if (context.status) context.status(text);
}

// Whole seconds and the remainder are converted apart: 2.5 s becomes 2 + 500,000,000 / 1e9.
double seconds_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

std::expected<BrevixResult, Failure> run_brevix(BrevixRunContext& context,
                                                const ::lumivane::dicom::SeriesSummary& series,
                                                const std::string& sop_uid, std::uint32_t frame,
                                                const runtime::StopFlag& cancel) {
  if (series.modality != "CR" && series.modality != "DX")
    return std::unexpected(brevix_refusal(kBrevixNotRadiograph));
  if (series.frameCount != series.instances.size())
    return std::unexpected(brevix_refusal(kBrevixMultiFrame));
  const auto config = read_brevix_config(context.settings);
  if (!config) return std::unexpected(brevix_refusal(kBrevixNotEnabled));
  const ::lumivane::dicom::Instance* image = nullptr;
  for (const auto& instance : series.instances) {
    if (instance.sopUID == sop_uid) {
      image = &instance;
      break;
    }
  }
  if (image == nullptr) return std::unexpected(brevix_refusal(kBrevixNoImage));

  BrevixResultCache& cache = context.results;
  // The hash must match too, so an image that changed under the same UID is computed again instead
  // of getting the old answer.
  if (auto cached = find_cached_brevix_result(cache, sop_uid, frame);
      cached && cached->hash == image->hash)
    return cached->result;

  brevix_report(context, "Reading the image\u2026");
  auto decoded = pixels::load_decoded_frame(context.frames, context.library, sop_uid, frame);
  if (!decoded) return std::unexpected(Failure{FailureKind::invalid_data, decoded.error()});
  auto input = prepare_brevix_input(**decoded);
  // The input holds its own values, so the frame handle is let go before the long wait on the
  // service.
  decoded->reset();
  if (!input) return std::unexpected(Failure{FailureKind::invalid_data, input.error()});
  if (cancel->load()) return std::unexpected(Failure::stopped());

  const auto start = std::chrono::steady_clock::now();
  brevix_report(context, brevix_progress_text(0));
  std::vector<std::uint8_t> body = brevix_input_body(input->values);
  auto reply = runtime::race_with_ticks(
      [&]() { return request_brevix_segmentation(std::move(body), context.transport, config); },
      [&](std::uint64_t seconds) { brevix_report(context, brevix_progress_text(seconds)); });
  // A stop during the request is noticed here, and wins over an error the request returned.
  if (cancel->load()) return std::unexpected(Failure::stopped());
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto maps = check_brevix_output_shape(reply->probabilities);
  if (!maps) return std::unexpected(std::move(maps.error()));

  BrevixResult result;
  result.instanceUid = sop_uid;
  result.frame = frame;
  result.geometry = input->geometry;
  result.found = map_brevix_output(*maps, input->geometry);
  result.model = std::move(reply->model);
  result.seconds = reply->seconds;
  // Covers the request and the mapping, not the decoding.
  result.elapsed = seconds_since(start);
  // Comes after the mapping because the maps are moved into the cache; the result is copied, since
  // it is also returned.
  store_brevix_result(cache, BrevixCacheEntry{result, std::move(*maps), image->hash});
  return result;
}

}  // namespace lumivane::core::brevix
