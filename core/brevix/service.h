#pragma once

// The X-ray anatomy service's wire form: POST base/segment with the 256 × 256 model
// input as 262,144 bytes of little-endian floats, a bearer token when one is set; a JSON
// reply whose "probabilities" is base64 of a gzip stream of the 61 maps. The transport
// is a parameter so that the reading of replies is the same whoever carries them.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/brevix/output.h"
#include "core/failure/failure.h"
#include "core/net/client.h"
#include "protocol/settings/settings_values.h"

namespace lumivane::core::brevix {

inline constexpr std::string_view kBrevixNotEnabled =
    "X-ray anatomy is not enabled on this server (set BREVIX_URL).";
inline constexpr std::string_view kBrevixUnreachable = "The Brevix service could not be reached.";
inline constexpr std::string_view kBrevixFailed = "Brevix could not segment this image.";
inline constexpr std::string_view kBrevixBadShape = "Brevix returned an unexpected output shape.";
inline constexpr std::string_view kBrevixWrongInput = "Expected a 256 \u00d7 256 model input.";

inline constexpr std::size_t kBrevixBodyBytes = 262'144;
// The reply is read into at most this many bytes, sized from the maps of the image sent:
// the base64 of their gzip stream when nothing compresses (zlib's bound and the gzip
// framing), with room for escaped "/" characters, beside 1 MiB for the rest. A longer
// reply is not an answer of the service's.
inline constexpr std::size_t kBrevixPackedMaps =
    kMapsBytes + (kMapsBytes >> 12) + (kMapsBytes >> 14) + (kMapsBytes >> 25) + 13 + 18;
inline constexpr std::size_t kBrevixMapsText = 4 * ((kBrevixPackedMaps + 2) / 3);
inline constexpr std::size_t kMaxBrevixReply = kBrevixMapsText + kBrevixMapsText / 8 + (1u << 20);
inline constexpr std::chrono::seconds kBrevixTimeout{300};

struct BrevixConfig {
  std::string base_url;  // trimmed, without trailing "/"; never empty
  std::string token;     // trimmed; empty: no Authorization header
};

// From BREVIX_URL and BREVIX_TOKEN; none when the address is absent or empty once
// trimmed of white space and trailing "/".
std::optional<BrevixConfig> read_brevix_config(
    const ::lumivane::settings::SettingsValues& settings);

struct BrevixReply {
  std::string probabilities;  // base64, checked to hold only its alphabet and "="
  std::string model;
  double seconds = 0;
};

struct BrevixHttpReply {
  int status = 0;
  std::vector<std::uint8_t> body;
};

// Carries one request: the address, the headers in order, the body. A failure of kind
// `stopped` is a cancel, and one with a sentence is passed on as it is; any other means
// that no complete reply came.
using BrevixTransport = std::function<std::expected<BrevixHttpReply, Failure>(
    const std::string& url, const std::vector<net::Header>& headers,
    std::vector<std::uint8_t> body)>;

// The program's transport: the network policy asked first (local mode; plain http only
// to this computer, since the token and the image would travel in clear), no proxy for
// an address on this computer, redirects never followed, 300 seconds for the whole
// exchange, the reply read into at most `kMaxBrevixReply` bytes (one past it answers
// `kBrevixFailed`, as a malformed reply does), `cancel` looked at every 50 ms. `cancel`
// must outlive the transport.
BrevixTransport brevix_transport(const std::atomic<bool>& cancel);

// The same, once.
std::expected<BrevixHttpReply, Failure> post_brevix_request(const std::string& url,
                                                            const std::vector<net::Header>& headers,
                                                            std::vector<std::uint8_t> body,
                                                            const std::atomic<bool>& cancel);

// Sends the body and reads the reply: a 2xx JSON object with the three members, or the
// reply's "error" text (whole), or `kBrevixFailed`.
std::expected<BrevixReply, Failure> request_brevix_segmentation(
    std::vector<std::uint8_t> body, const BrevixTransport& transport,
    const std::optional<BrevixConfig>& config);

// The maps (exactly `kMapsBytes`) from the "probabilities" text, inflated no further than
// one byte past that size; `kBrevixBadShape` for anything else.
std::expected<std::vector<std::uint8_t>, Failure> check_brevix_output_shape(
    std::string_view probabilities);

// "Running Brevix…", with the seconds from 3 on ("Running Brevix… 7 s").
std::string brevix_progress_text(std::uint64_t seconds);

}  // namespace lumivane::core::brevix
