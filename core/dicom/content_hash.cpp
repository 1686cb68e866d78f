/*
 * Digests a whole buffer with OpenSSL in one call, then spells the result as text.
 */
#include "core/dicom/content_hash.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace lumivane::core::dicom {

std::string content_hash(std::span<const std::uint8_t> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof digest);
  for (const unsigned char b : digest) {
    // High nibble first: 0x3A gives '3', then 'a'.
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xF]);
  }
  return hex;
}

void prepare_content_hash() {
  // Null settings make OpenSSL read its default configuration.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

}  // namespace lumivane::core::dicom
