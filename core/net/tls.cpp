/*
 * Builds OpenSSL client contexts that verify the server's certificate. One builder serves both
 * entry points: a null file name selects the system's authorities, a given one is loaded instead.
 */
#include "core/net/tls.h"

#include <openssl/err.h>

namespace lumivane::core::net {

namespace {

std::string openssl_error_text(const char* fallback) {
  // Takes the oldest entry off this thread's error queue; 0 means the queue was empty.
  const unsigned long code = ERR_get_error();
  if (code == 0) return fallback;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

std::expected<SSL_CTX*, std::string> build_tls_config(const std::string* ca_file) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return std::unexpected(openssl_error_text("no TLS context"));
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      (ca_file == nullptr
           ? SSL_CTX_set_default_verify_paths(context)
           : SSL_CTX_load_verify_locations(context, ca_file->c_str(), nullptr)) != 1) {
    // The error text is fetched before the context is freed, and the failed context never reaches
    // the caller.
    std::string text = openssl_error_text("the TLS context could not be configured");
    SSL_CTX_free(context);
    return std::unexpected(std::move(text));
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return context;
}

}  // namespace

std::expected<SSL_CTX*, std::string> shared_tls_config() {
  // Initialisation of a local static runs once even with several threads. Callers get copies of
  // the same pointer, so none of them may simply free it.
  static const std::expected<SSL_CTX*, std::string> config = build_tls_config(nullptr);
  return config;
}

std::expected<SSL_CTX*, std::string> tls_config_trusting(const std::string& ca_file) {
  return build_tls_config(&ca_file);
}

}  // namespace lumivane::core::net
