#pragma once

// The process-wide TLS client configuration for connections that are not made by the
// HTTP client (the voice WebSocket); the HTTP clients set up TLS inside libcurl.

#include <openssl/ssl.h>

#include <expected>
#include <string>

namespace lumivane::core::net {

// Built once, on first use, and shared: TLS 1.2 and 1.3 only, the library's default
// cipher suites and groups, server certificates verified against the system's
// certificate authorities, no client certificate. Each connection must still name the
// host it expects (SSL_set1_host) and its SNI. The context lives until the process
// ends; a wrapper that takes ownership of it needs its own reference (SSL_CTX_up_ref).
// A failure is made into its text once and answered to every caller.
std::expected<SSL_CTX*, std::string> shared_tls_config();

// A context of the same settings that trusts only the authorities in `ca_file`, for
// test servers with an authority of their own; the caller owns it.
std::expected<SSL_CTX*, std::string> tls_config_trusting(const std::string& ca_file);

}  // namespace lumivane::core::net
