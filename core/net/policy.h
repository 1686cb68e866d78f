#pragma once

// The process-wide network policy: local mode, which keeps every outward-facing
// connection on this computer, and the rules for model downloads. Every HTTP client of
// the program applies the local-mode rule to each new connection (client.h); features
// that are off in local mode also check before they start, so that the user sees why.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/failure/failure.h"
#include "core/net/url.h"

namespace lumivane::core::net {

// Why a connection is made. 0 to 8 face outward and are refused in local mode; the local
// model server and model downloads never are.
enum class NetPurpose : std::uint8_t {
  CloudAi,
  CommandRouting,
  OpenAiSignIn,
  SegmentationService,
  Orvex,
  Brevix,
  VoiceMode,
  WebLinks,
  UpdateChecks,
  LocalModelServer,
  ModelDownload,
};

// The purpose as texts name it: "cloud AI", "update checks", ...
std::string_view purpose_label(NetPurpose purpose);

// A failed policy check. `text()` is its display form, for example "downloads use HTTPS
// only"; `describe_network_error` makes the sentence a user sees.
struct NetPolicyError {
  enum class Kind : std::uint8_t {
    InvalidUrl,
    NotHttps,
    HostNotAllowed,  // `host` holds the host
    Credentials,
    NotHttpsPort,
    NotLocal,
    Refused,  // `purpose` holds the refused purpose
  };
  Kind kind = Kind::InvalidUrl;
  std::string host;
  NetPurpose purpose = NetPurpose::CloudAi;

  std::string text() const;
  friend bool operator==(const NetPolicyError&, const NetPolicyError&) = default;
};

// The failure of a connection that the connection layer refused; its text is the
// `Refused` text of its purpose.
struct Blocked {
  NetPurpose purpose;
  std::string text() const;
};

// Switches local mode. A change (not a repeat) writes "network policy: local mode on" or
// "... off" on standard error. Answers whether it was on before. Safe from any thread.
bool set_local_mode(bool on);
bool local_mode_on();
// How many connections and checks were refused since the process started.
std::uint64_t network_refusals();

// The refusal rule: in local mode an outward-facing purpose is refused, counted and
// logged ("network refused (<label>): local mode is on"); otherwise allowed.
std::expected<void, NetPolicyError> refuse_in_local_mode(NetPurpose purpose);
// As `refuse_in_local_mode`, but a URL on this computer is always allowed.
std::expected<void, NetPolicyError> refuse_url_in_local_mode(NetPurpose purpose, const Url& url);

// The two halves of the refusal rule, for the connection layer, which counts and logs
// once per transfer however many connections the transfer attempts.
bool connection_refused(NetPurpose purpose);
void record_refusal(NetPurpose purpose);

// True when the host is an IPv4 address in 127.0.0.0/8, the IPv6 address ::1, or the
// name "localhost" in any ASCII case (without a trailing dot).
bool is_loopback(const Url& url);

// The fixed host lists of model downloads. Entries starting with "." match subdomains
// (not the bare domain); others match the host exactly. The download list serves first
// addresses; redirects may also go to the redirect list.
struct DownloadHosts {
  std::span<const std::string_view> download;
  std::span<const std::string_view> redirect;
};
const DownloadHosts& builtin_download_hosts();

// Checks an address before a request of `purpose`: a local model server must be on
// this computer over http or https; a model download follows the download rules; any
// other purpose is refused in local mode (before parsing, without a loopback exception)
// and otherwise must parse.
std::expected<Url, NetPolicyError> check_request_url(NetPurpose purpose, std::string_view text);
// The download rules for a first address: https only, no credentials, no port but 443,
// a domain name on the download list.
std::expected<Url, NetPolicyError> check_download_url(
    std::string_view text, const DownloadHosts& hosts = builtin_download_hosts());
// The same rules for the next address of a redirect, whose host may also be on the
// redirect list.
std::expected<Url, NetPolicyError> check_download_redirect(
    std::string_view text, const DownloadHosts& hosts = builtin_download_hosts());

// Whether `host`, without trailing dots and with ASCII letters in lower case, matches
// one of `entries`.
bool host_matches_list(std::string_view host, std::span<const std::string_view> entries);

// The user's sentence for a failed check: the `Refused` text as it stands, any other
// as "Refused: " + its text + ".".
std::string describe_network_error(const NetPolicyError& error);
// That sentence as a failure: `blocked` for local mode's refusal, `refused` for any other.
core::Failure policy_failure(const NetPolicyError& error);

}  // namespace lumivane::core::net
