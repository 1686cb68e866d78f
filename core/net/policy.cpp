/*
 * Decides whether an address may be contacted for a given purpose. `check_request_url` sends a
 * local model server to the loopback test, a model download to the download rules, and any other
 * purpose through the local-mode refusal before parsing. Two atomics are the shared mutable state:
 * the mode flag and the refusal count. A failed check travels as a `NetPolicyError`, which
 * `policy_failure` finally turns into the user's sentence and a failure kind.
 */
#include "core/net/policy.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace lumivane::core::net {

namespace {

std::atomic<std::uint8_t> local_mode_flag{0};
std::atomic<std::uint64_t> g_refused_count{0};

// Indexed by the numeric value of `NetPurpose`, so the order must follow the enumerators:
// `UpdateChecks` is 8 and finds "update checks". A new purpose needs its label at the same
// position.
constexpr std::array<std::string_view, 11> kLabels{"cloud AI",       "command routing",
                                                   "OpenAI sign-in", "the segmentation service",
                                                   "ORVEX",          "Brevix",
                                                   "voice mode",     "web links",
                                                   "update checks",  "local model server",
                                                   "model download"};

// The code-hosting site, the model hub, the Python package index's file host and the
// machine-learning framework's two wheel hosts.
constexpr std::array<std::string_view, 5> kDownloadHosts{
    "github.com", "huggingface.co", "files.pythonhosted.org", "download.pytorch.org",
    "download-r2.pytorch.org"};
// Where those redirect to: the code-hosting site's release assets and stored objects, and
// the model hub's file servers under its two domains.
constexpr std::array<std::string_view, 4> kRedirectHosts{"release-assets.githubusercontent.com",
                                                         "objects.githubusercontent.com", ".hf.co",
                                                         ".huggingface.co"};

// One line on standard error in one write, so that lines of several threads never mix.
// A closed or broken standard error loses the line; nothing else depends on it.
void write_diagnostic_line(std::string line) {
  line += '\n';
  std::size_t done = 0;
  // A write may take only part of the line. If 10 of 40 bytes went out, the next turn starts at
  // byte 10 with 30 left.
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Rests on the order of the enumerators: values 0 to 8 face outward, 9 and 10 do not. A purpose
// added after `UpdateChecks` would not be refused in local mode.
bool outward_facing(NetPurpose purpose) {
  return static_cast<std::uint8_t>(purpose) <= static_cast<std::uint8_t>(NetPurpose::UpdateChecks);
}

// The purpose is only a filler here, since `text()` reads it for `Refused` alone. Keeping it
// constant matters for equality, which compares all three fields.
NetPolicyError error_of(NetPolicyError::Kind kind) {
  return NetPolicyError{kind, {}, NetPurpose::CloudAi};
}

NetPolicyError host_not_allowed(std::string host) {
  return NetPolicyError{NetPolicyError::Kind::HostNotAllowed, std::move(host), NetPurpose::CloudAi};
}

NetPolicyError refused(NetPurpose purpose) {
  return NetPolicyError{NetPolicyError::Kind::Refused, {}, purpose};
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first broken rule decides the error, so an http address with a password is reported as
// `NotHttps`, not `Credentials`. The host is accepted when either list matches; an empty `second`
// adds nothing.
std::expected<Url, NetPolicyError> download_rules(std::string_view text,
                                                  std::span<const std::string_view> first,
                                                  std::span<const std::string_view> second) {
  using Kind = NetPolicyError::Kind;
  auto url = parse_url(text);
  if (!url) return std::unexpected(error_of(Kind::InvalidUrl));
  if (url->scheme != "https") return std::unexpected(error_of(Kind::NotHttps));
  // An empty password counts too, because the optional is then present.
  if (!url->user.empty() || url->password) return std::unexpected(error_of(Kind::Credentials));
  // No written port and a written 443 both pass; 8443 is refused.
  if (url->port && *url->port != 443) return std::unexpected(error_of(Kind::NotHttpsPort));
  switch (url->host_kind) {
    case HostKind::none:
      return std::unexpected(error_of(Kind::InvalidUrl));
    case HostKind::ipv4:
    case HostKind::ipv6:
      // Numeric addresses are refused without a list lookup, since the lists hold names.
      return std::unexpected(host_not_allowed(url->host));
    case HostKind::domain:
      break;
  }
  if (!host_matches_list(url->host, first) && !host_matches_list(url->host, second)) {
    return std::unexpected(host_not_allowed(url->host));
  }
  return std::move(*url);
}

}  // namespace

std::string_view purpose_label(NetPurpose purpose) {
  return kLabels[static_cast<std::size_t>(purpose)];
}

std::string NetPolicyError::text() const {
  switch (kind) {
    case Kind::InvalidUrl:
      return "not a valid URL";
    case Kind::NotHttps:
      return "downloads use HTTPS only";
    case Kind::HostNotAllowed:
      return host + " is not an allowed download host";
    case Kind::Credentials:
      return "download URLs may not carry credentials";
    case Kind::NotHttpsPort:
      return "download hosts are reached on the HTTPS port only";
    case Kind::NotLocal:
      return "a local model server must be on this computer";
    case Kind::Refused:
      return Blocked{purpose}.text();
  }
  return {};
}

std::string Blocked::text() const {
  std::string s = "Local mode is on, so ";
  s += purpose_label(purpose);
  s += " is off: nothing leaves this computer.";
  return s;
}

bool set_local_mode(bool on) {
  const std::uint8_t value = on ? 1 : 0;
  // Exchanging reads the old value and stores the new one in a single step. When two threads
  // switch the mode on together, just one of them sees 0 and writes the line.
  const std::uint8_t old = local_mode_flag.exchange(value);
  if (old == value) return old != 0;
  write_diagnostic_line(on ? "network policy: local mode on" : "network policy: local mode off");
  return old != 0;
}

bool local_mode_on() {
  return local_mode_flag.load() != 0;
}

std::uint64_t network_refusals() {
  return g_refused_count.load();
}

bool connection_refused(NetPurpose purpose) {
  return outward_facing(purpose) && local_mode_on();
}

// Counts and logs without looking at the mode, so the caller must have asked `connection_refused`
// first.
void record_refusal(NetPurpose purpose) {
  g_refused_count.fetch_add(1);
  std::string line = "network refused (";
  line += purpose_label(purpose);
  line += "): local mode is on";
  write_diagnostic_line(std::move(line));
}

std::expected<void, NetPolicyError> refuse_in_local_mode(NetPurpose purpose) {
  if (!connection_refused(purpose)) return {};
  record_refusal(purpose);
  return std::unexpected(refused(purpose));
}

std::expected<void, NetPolicyError> refuse_url_in_local_mode(NetPurpose purpose, const Url& url) {
  // A loopback address returns before the refusal rule, so it is neither counted nor logged, even
  // for an outward-facing purpose.
  if (is_loopback(url)) return {};
  return refuse_in_local_mode(purpose);
}

bool is_loopback(const Url& url) {
  switch (url.host_kind) {
    case HostKind::none:
      return false;
    case HostKind::domain:
      return equal_ignoring_ascii_case(url.host, "localhost");
    case HostKind::ipv4: {
      in_addr a;
      if (inet_pton(AF_INET, url.host.c_str(), &a) != 1) return false;
      return (ntohl(a.s_addr) >> 24) == 127;
    }
    case HostKind::ipv6: {
      // The host keeps its brackets and may carry a zone ("[fe80::1%25eth0]").
      std::string inner = url.host.substr(1, url.host.size() >= 2 ? url.host.size() - 2 : 0);
      // `inet_pton` takes no zone, so the text is cut at the percent sign: "::1%25lo" becomes
      // "::1". Without a zone `find` gives `npos` and the whole text stays.
      inner = inner.substr(0, inner.find('%'));
      in6_addr a;
      if (inet_pton(AF_INET6, inner.c_str(), &a) != 1) return false;
      return std::memcmp(&a, &in6addr_loopback, sizeof a) == 0;
    }
  }
  return false;
}

const DownloadHosts& builtin_download_hosts() {
  // The spans view constant arrays of static storage, which is why policies built from this
  // default may keep them for the life of the process.
  static const DownloadHosts hosts{kDownloadHosts, kRedirectHosts};
  return hosts;
}

std::expected<Url, NetPolicyError> check_request_url(NetPurpose purpose, std::string_view text) {
  switch (purpose) {
    case NetPurpose::LocalModelServer: {
      auto url = parse_url(text);
      if (!url) return std::unexpected(error_of(NetPolicyError::Kind::InvalidUrl));
      if ((url->scheme != "http" && url->scheme != "https") || !is_loopback(*url)) {
        return std::unexpected(error_of(NetPolicyError::Kind::NotLocal));
      }
      return std::move(*url);
    }
    case NetPurpose::ModelDownload:
      return check_download_url(text);
    default: {
      // This call also counts and logs. In local mode a malformed address is therefore reported as
      // `Refused`, not `InvalidUrl`.
      if (auto allowed = refuse_in_local_mode(purpose); !allowed) {
        return std::unexpected(allowed.error());
      }
      auto url = parse_url(text);
      if (!url) return std::unexpected(error_of(NetPolicyError::Kind::InvalidUrl));
      return std::move(*url);
    }
  }
}

std::expected<Url, NetPolicyError> check_download_url(std::string_view text,
                                                      const DownloadHosts& hosts) {
  // The empty second list keeps a redirect-only host from being used as a first address.
  return download_rules(text, hosts.download, {});
}

std::expected<Url, NetPolicyError> check_download_redirect(std::string_view text,
                                                           const DownloadHosts& hosts) {
  return download_rules(text, hosts.download, hosts.redirect);
}

bool host_matches_list(std::string_view host, std::span<const std::string_view> entries) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // Only the host is lowered, so the entries themselves must be written in lower case.
  std::string lower(host);
  for (char& c : lower) c = ascii_lower(c);
  for (std::string_view entry : entries) {
    if (entry.starts_with('.')) {
      // The entry keeps its dot, so for ".hf.co" the host "cdn.hf.co" matches, while "hf.co" and
      // "nothf.co" do not. The size test demands at least one character before the dot.
      if (lower.size() > entry.size() && lower.ends_with(entry)) return true;
    } else if (lower == entry) {
      return true;
    }
  }
  return false;
}

std::string describe_network_error(const NetPolicyError& error) {
  // The `Refused` text is already a full sentence with its own full stop.
  if (error.kind == NetPolicyError::Kind::Refused) return error.text();
  return "Refused: " + error.text() + ".";
}

core::Failure policy_failure(const NetPolicyError& error) {
  const bool local_mode = error.kind == NetPolicyError::Kind::Refused;
  return {local_mode ? core::FailureKind::blocked : core::FailureKind::refused,
          describe_network_error(error)};
}

}  // namespace lumivane::core::net
