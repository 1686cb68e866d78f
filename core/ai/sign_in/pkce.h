#pragma once

// The random values of a browser sign-in (OAuth 2.0 with PKCE, method S256), all in
// unpadded base64url.

#include <string>
#include <string_view>

namespace lumivane::core::ai {

struct PkceValues {
  std::string code_verifier;   // 64 random bytes, 86 characters
  std::string code_challenge;  // SHA-256 of the verifier's text, 43 characters
  std::string state;           // 32 random bytes, 43 characters
};

// Fresh values from the kernel's random source. Without random bytes no sign-in can be
// safe, so the program stops rather than fall back to a weaker source.
PkceValues make_pkce_values();

// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view code_verifier);

// Whether the texts are equal, looking at every byte of `expected` whatever the first
// difference, so that the time taken says nothing about where they differ.
bool constant_time_equal(std::string_view given, std::string_view expected);

}  // namespace lumivane::core::ai
