// Reads arbitrary bytes as the analysis services' replies; the first byte picks the
// service (and for Brevix the HTTP status), the rest is the reply's body:
//   0  the segmentation service: its result record, checked, and the labels it carries;
//   1  the screening service: its result record and its lists of finding scores;
//   2  the X-ray service: its reply through the request's own reading, then the shape of
//      the probability maps and the findings they hold.
// Every failure is a sentence in valid UTF-8; a finding lies within the model's grid.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/brevix/output.h"
#include "core/brevix/service.h"
#include "core/orvex/orvex_service.h"
#include "core/segmentation/nifti.h"
#include "core/segmentation/structures.h"
#include "fuzz/input_parts.h"
#include "protocol/json/json.h"
#include "protocol/services/orvex.h"
#include "protocol/services/segmentation_result.h"
#include "protocol/text/utf8.h"

using namespace lumivane;

namespace {

constexpr int kStatuses[] = {200, 201, 204, 400, 401, 413, 422, 500, 503};

void check_failure(const core::Failure& failure) {
  if (!text::is_valid_utf8(failure.message)) std::abort();
}

void segmentation_reply(std::string_view body) {
  const auto value = json::parse(body);
  if (!value) return;
  const auto result = services::segmentation_result_from_value(*value);
  if (!result || !services::check_segmentation_result(*result,
                                                      core::segmentation::structure_names())) {
    return;
  }
  const auto labels = core::segmentation::decode_stored_labels(result->labels, result->structures);
  if (!labels) return check_failure(labels.error());
  if (labels->labels.size() != labels->grid.voxels()) std::abort();
}

void screening_reply(std::string_view body) {
  const auto value = json::parse(body);
  if (!value) return;
  (void)services::orvex_result_from_value(*value);
  if (value->kind() != json::Value::Kind::object) return;
  for (const std::string_view list : {"flagged", "highestScores"}) {
    if (const json::Value* member = value->as_object().find(list)) {
      (void)core::orvex::read_finding_scores(*member);
    }
  }
}

void xray_reply(int status, std::string_view body) {
  const core::brevix::BrevixTransport transport =
      [&](const std::string&, const std::vector<core::net::Header>&, std::vector<std::uint8_t>) {
        return std::expected<core::brevix::BrevixHttpReply, core::Failure>(
            core::brevix::BrevixHttpReply{status, std::vector<std::uint8_t>(body.begin(), body.end())});
      };
  const auto reply = core::brevix::request_brevix_segmentation(
      std::vector<std::uint8_t>(core::brevix::kBrevixBodyBytes), transport,
      core::brevix::BrevixConfig{"http://127.0.0.1:9", "token"});
  if (!reply) return check_failure(reply.error());
  const auto maps = core::brevix::check_brevix_output_shape(reply->probabilities);
  if (!maps) return check_failure(maps.error());
  const brevix::BrevixGeometry geometry{200, 256, 256, 0, 28};
  (void)core::brevix::map_brevix_output(*maps, geometry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::pick_reader(data, size);
  if (!input) return 0;
  const std::string_view body = input->rest;
  switch (input->pick % 3) {
    case 0:
      segmentation_reply(body);
      break;
    case 1:
      screening_reply(body);
      break;
    default:
      xray_reply(kStatuses[(input->pick / 3) % std::size(kStatuses)], body);
      break;
  }
  return 0;
}
