#pragma once

// Verification of minisign signatures over Ed25519, as the update packages carry them.
//
// A public key file is two lines: an untrusted comment, then the base64 of "Ed", an
// 8-byte key id and the 32-byte Ed25519 key. A signature file is four lines: an
// untrusted comment; the base64 of the algorithm ("Ed": the signature covers the file
// itself; "ED": it covers the file's BLAKE2b-512 hash), the key id and the 64-byte
// signature; "trusted comment: " and the comment; the base64 of a second signature, over
// the first signature followed by the comment, which binds the comment to the file.
//
// Our packages name the version they were signed for in the trusted comment, as the
// token "version:<version>" (tokens separated by spaces or tabs), so that an older
// package signed with the same key cannot be offered as a newer release.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lumivane::core::update {

struct VerifyError {
  enum class Kind : std::uint8_t {
    bad_key,        // the public key cannot be read
    bad_signature,  // the signature text cannot be read
    other_key,      // the signature was made with another key
    forged,         // the signature, or the one over the trusted comment, does not verify
    wrong_version,  // the trusted comment does not name the expected version
  };
  Kind kind = Kind::forged;
  std::string message;  // one sentence for the log
};

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a key given as the base64 text of a whole public key file (white space around
// it ignored).
std::expected<PublicKey, VerifyError> read_public_key(std::string_view base64_file);

// Verifies that `signature` (the text of a signature file, as it stands or in base64) was
// made by `key` over exactly `data`, and that its trusted comment names `version`.
std::expected<void, VerifyError> verify_signature(const PublicKey& key,
                                                  std::span<const std::uint8_t> data,
                                                  std::string_view signature,
                                                  std::string_view version);

}  // namespace lumivane::core::update
