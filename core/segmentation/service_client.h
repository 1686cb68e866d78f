#pragma once

// The segmentation service's client: one gzip-compressed NIfTI-1 volume posted with the
// names of the structures wanted, a JSON `SegmentationResult` back. The remote service
// and the server on this computer speak the same wire form. `post_gzip_volume` is the
// sender the screening service shares, with its own texts.
//
// The sender blocks its thread for the whole exchange (up to its time-out) and watches
// the cancel flag every 50 ms: call it from blocking work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/net/policy.h"
#include "core/segmentation/settings.h"
#include "core/segmentation/volume_request.h"
#include "protocol/json/json.h"
#include "protocol/services/segmentation_result.h"

namespace lumivane::core::segmentation {

struct ServiceTexts {
  std::string_view too_large;
  std::string_view unreachable;
  std::string_view rejected_token;
  std::string_view too_large_for_service;
  std::string_view failed;
  // A reply that cannot be read as the service's answer, one past its cap among them.
  std::string_view unexpected;
};

inline constexpr ServiceTexts kSegmentationTexts{
    kSegmentationRequest.too_large,
    "Could not reach the segmentation service. Try again.",
    "The segmentation service rejected its token. Check SEGMENTATION_TOKEN.",
    "This scan is too large for the segmentation service.",
    "TotalSegmentator could not segment this scan.",
    services::unexpected_segmentation_result,
};

// The most a segmentation reply may hold whatever the grid: a labels text of
// `services::kMaxLabelText` and room for the rest. A run caps it by its grid
// (`label_reply_cap`).
inline constexpr std::size_t kMaxSegmentationReply = 16u << 20;

struct VolumePost {
  std::string address;
  std::string token;  // empty: no Authorization header
  std::chrono::seconds timeout{900};
  std::uint64_t max_body_bytes = kSegmentationRequest.max_body_bytes;
  std::uint64_t max_reply_bytes = kMaxSegmentationReply;
  net::NetPurpose purpose = net::NetPurpose::SegmentationService;
  ServiceTexts texts = kSegmentationTexts;
  std::vector<std::uint8_t> body;
};

// The configuration and the network purpose of its address: "local model server" for an
// address on this computer (no proxy), the segmentation service otherwise.
struct SegmentationClient {
  SegmentationConfig config;
  net::NetPurpose purpose = net::NetPurpose::SegmentationService;
};

SegmentationClient make_segmentation_client(SegmentationConfig config);

// The reply's JSON for a 2xx status; a failure of kind `stopped` once `cancel` is seen.
// Nothing is sent in local mode (unless the address is on this computer), over plain
// http to another computer (the token and the pixels would travel in clear), or when the
// body passes its limit; redirects are never followed. A reply past `max_reply_bytes` is
// read no further and answers `texts.unexpected`.
std::expected<json::Value, Failure> post_gzip_volume(VolumePost post,
                                                     const std::atomic<bool>& cancel);

// Checks the names against the task's modality, posts the volume to
// base/segment?[task=NAME&]structures=a,b and checks the reply, read into at most
// `max_reply_bytes` (a run's: `label_reply_cap` of the grid it sent).
std::expected<services::SegmentationResult, Failure> request_segmentation(
    const SegmentationClient& client, std::vector<std::uint8_t> body, std::string_view task,
    std::span<const std::string> structures, const std::atomic<bool>& cancel,
    std::uint64_t max_reply_bytes = kMaxSegmentationReply);

}  // namespace lumivane::core::segmentation
