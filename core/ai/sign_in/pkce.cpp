/*
 * Makes the random values of a sign-in and compares texts without an early exit. The challenge is
 * derived from the verifier, so the verifier is made first; the state is drawn independently of
 * both.
 */
#include "core/ai/sign_in/pkce.h"

#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "core/runtime/random_id.h"
#include "protocol/text/base64.h"

namespace lumivane::core::ai {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> bytes{};
  if (!core::runtime::fill_random_bytes(bytes)) {
    std::fputs("lumivane: no random bytes for a sign-in\n", stderr);
    std::abort();
  }
  return bytes;
}

}  // namespace

// Hashes the encoded text and not the 64 raw bytes behind it, since that text is what the other
// side receives and hashes.
std::string pkce_challenge(std::string_view code_verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(),
         digest.data());
  return text::encode_base64url(digest);
}

PkceValues make_pkce_values() {
  PkceValues values;
  values.code_verifier = text::encode_base64url(random_bytes<64>());
  values.code_challenge = pkce_challenge(values.code_verifier);
  values.state = text::encode_base64url(random_bytes<32>());
  return values;
}

bool constant_time_equal(std::string_view given, std::string_view expected) {
  // A difference in length starts this at 1, and the OR below can never clear it, so "ab" fails
  // against "abc" and "abc" against "ab".
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Bytes missing from `given` count as 0, which keeps the read in range while the loop still
    // runs the full length of `expected`.
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

}  // namespace lumivane::core::ai
