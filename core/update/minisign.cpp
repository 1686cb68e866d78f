/*
 * Reads minisign key and signature texts and checks data against them with OpenSSL.
 * `read_public_key` yields the `PublicKey` that `verify_signature` takes; the latter goes from the
 * text's form to the key id, the signature over the data, the signature over the trusted comment
 * and last the version token, stopping at the first that fails. That order matters: the comment is
 * searched for a version only once a signature has covered it.
 */
#include "core/update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/text/base64.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::update {

namespace {

using Kind = VerifyError::Kind;

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The closing space is part of the prefix, so the signed comment begins right after it.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// This comes to 42 bytes, and the signature below to 74. The offsets 2 (key id) and 10 (key or
// signature) used further down follow from this layout.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kEd25519SignatureBytes = 64;

std::unexpected<VerifyError> fail(Kind kind, std::string message) {
  return std::unexpected(VerifyError{kind, std::move(message)});
}

// The lines of a file, without their line ends ("\n" or "\r\n"); a last empty line (after
// the final line end) is not one.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. Empty lines before the end are kept and
  // count: "a\n\n" gives "a" and "", so a stray blank line changes the line count the callers
  // test.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A failure inside OpenSSL and a signature that does not match both answer false, so callers
// cannot tell them apart.
bool ed25519_verifies(const PublicKey& key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // The digest is null because Ed25519 does its own hashing; for the same reason the message goes
  // in whole, by one call, and not in pieces.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 since OpenSSL may also return a negative error, which would count as true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b_512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
      length != out.size()) {
    return std::nullopt;
  }
  return out;
}

// The signature file's text: as given when it starts with its comment line, else the
// text that its base64 form decodes to.
std::optional<std::string> signature_file_text(std::string_view signature) {
  const std::string_view trimmed = text::trim_white_space(signature);
  if (trimmed.starts_with(kUntrustedPrefix)) return std::string(trimmed);
  auto decoded = text::decode_base64(trimmed);
  if (!decoded) return std::nullopt;
  // The prefix is tested again after decoding, because unrelated text can happen to be valid
  // base64.
  std::string text(text_of(*decoded));
  if (!text.starts_with(kUntrustedPrefix)) return std::nullopt;
  return text;
}

// Whether the comment holds the token "version:<version>".
bool names_version(std::string_view comment, std::string_view version) {
  // Tokens are compared whole and as text. For version 1.2.0, "size:5 version:1.2.0" matches at
  // its second token, while "version:1.2.0-beta" does not match.
  const std::string wanted = "version:" + std::string(version);
  while (!comment.empty()) {
    const std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    // The last token has no separator after it; the search then gives npos, and the minimum turns
    // that into the rest of the comment.
    const std::size_t end = std::min(comment.find_first_of(" \t"), comment.size());
    if (comment.substr(0, end) == wanted) return true;
    comment.remove_prefix(end);
  }
  return false;
}

}  // namespace

std::expected<PublicKey, VerifyError> read_public_key(std::string_view base64_file) {
  const auto file = text::decode_base64(text::trim_white_space(base64_file));
  if (!file) return fail(Kind::bad_key, "The update signing key is not base64.");
  const auto lines = lines_of(text_of(*file));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail(Kind::bad_key, "The update signing key is not a minisign public key file.");
  }
  // Base64 a second time: the outer layer wrapped the whole file, this one is the file's own key
  // line.
  const auto raw = text::decode_base64(text::trim_white_space(lines[1]));
  // The size is tested first, which keeps the indexing here and the copies below within the
  // buffer.
  if (!raw || raw->size() != kKeyBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail(Kind::bad_key, "The update signing key is not an Ed25519 minisign key.");
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(raw->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

std::expected<void, VerifyError> verify_signature(const PublicKey& key,
                                                  std::span<const std::uint8_t> data,
                                                  std::string_view signature,
                                                  std::string_view version) {
  const auto file = signature_file_text(signature);
  if (!file)
    return fail(Kind::bad_signature, "The update's signature is not a minisign signature.");
  // These are views into `file`, and `comment` below is one too. The first line needs no test
  // here, as `signature_file_text` has already required its prefix.
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[2].starts_with(kTrustedPrefix)) {
    return fail(Kind::bad_signature, "The update's signature is not a minisign signature.");
  }
  const auto raw = text::decode_base64(text::trim_white_space(lines[1]));
  const auto global = text::decode_base64(text::trim_white_space(lines[3]));
  if (!raw || raw->size() != kSignatureBytes || !global ||
      global->size() != kEd25519SignatureBytes) {
    return fail(Kind::bad_signature, "The update's signature is not a minisign signature.");
  }
  const bool prehashed = (*raw)[0] == 'E' && (*raw)[1] == 'D';
  const bool legacy = (*raw)[0] == 'E' && (*raw)[1] == 'd';
  if (!prehashed && !legacy) {
    return fail(Kind::bad_signature, "The update's signature uses an unknown algorithm.");
  }
  // The id only tells a package signed with another key from a damaged one. A match proves nothing
  // by itself; the signatures below decide.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), raw->begin() + 2)) {
    return fail(Kind::other_key, "The update was signed with another key.");
  }
  const std::span<const std::uint8_t> sig(raw->data() + 10, kEd25519SignatureBytes);

  bool verified = false;
  if (prehashed) {
    // If the hash cannot be computed, `verified` stays false and the data is refused as forged.
    const auto hash = blake2b_512(data);
    verified = hash && ed25519_verifies(key, *hash, sig);
  } else {
    verified = ed25519_verifies(key, data, sig);
  }
  if (!verified) return fail(Kind::forged, "The update's signature does not match its contents.");

  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // Rebuilds the bytes the second signature covers: for the comment "version:1.2.0" that is 64 +
  // 13 = 77 bytes. The line end is not among them, as `lines_of` has removed it.
  std::vector<std::uint8_t> signed_comment(sig.begin(), sig.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!ed25519_verifies(key, signed_comment, *global)) {
    return fail(Kind::forged, "The update's trusted comment does not match its signature.");
  }
  if (!names_version(comment, version)) {
    return fail(Kind::wrong_version, "The update's signature was made for another version than " +
                                         std::string(version) + ".");
  }
  return {};
}

}  // namespace lumivane::core::update
