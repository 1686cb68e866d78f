/*
 * Verifies signatures made by the minisign tool and checks which kind of error each refused input
 * gives. One key pair shared by the tests signs the data, a second one plays the foreign signer,
 * and a table pairs data, signature and expected version with the outcome. The last test covers
 * the reading of public keys, which verification depends on.
 */
#include "core/update/minisign.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/core/update/minisign_tool.h"

namespace lumivane::core::update {
namespace {

using lumivane::testing::bytes_of_text;
using lumivane::testing::MinisignKey;
using Kind = VerifyError::Kind;

const MinisignKey& key_pair() {
  return lumivane::testing::shared_minisign_key();
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. On failure the
// caller gets a default key instead of a dereferenced error, and the test is already marked as
// failed.
PublicKey key_of(const MinisignKey& k) {
  auto key = read_public_key(k.pubkey());
  EXPECT_TRUE(key) << key.error().message;
  return key ? *key : PublicKey{};
}

// Replaces the trusted comment of a signature file, keeping both signatures.
std::string with_comment(std::string signature, std::string_view comment) {
  // The search starts after the first line because "untrusted comment: " there contains "trusted
  // comment: " too, and would be found first.
  const auto start = signature.find("trusted comment: ", signature.find('\n'));
  const auto end = signature.find('\n', start);
  return signature.replace(start, end - start, "trusted comment: " + std::string(comment));
}

TEST(MinisignVerify, AcceptsTheToolsSignaturesAndRefusesEveryForgery) {
  ASSERT_TRUE(key_pair().ok()) << "minisign could not make a key";
  const MinisignKey other;
  ASSERT_TRUE(other.ok());
  const auto data = bytes_of_text("the new program\n");
  auto flipped = data;
  // Turns the space after "the" (0x20) into '!' (0x21), a change of a single bit.
  flipped[3] ^= 0x01;
  const std::string prehashed = key_pair().sign(data, "version:0.3.0");
  const std::string legacy = key_pair().sign(data, "version:0.3.0", true);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::string signature;
    std::string version;
    std::optional<Kind> refused;  // none: accepted
  };
  // The rows for a changed trusted comment and for another version differ in one point: both were
  // signed for 0.2.9, but the first has its text rewritten to 0.3.0. It would pass a mere version
  // comparison, so it must fail as forged, through the signature over the comment.
  const std::vector<Case> cases = {
      {"pre-hashed", data, prehashed, "0.3.0", std::nullopt},
      {"legacy", data, legacy, "0.3.0", std::nullopt},
      {"version among other tokens", data,
       key_pair().sign(data, "timestamp:1700000000\tfile:lumivane\tversion:0.3.0"), "0.3.0",
       std::nullopt},
      {"signature file in base64", data, text::encode_base64(bytes_of_text(prehashed)), "0.3.0",
       std::nullopt},
      {"flipped byte, pre-hashed", flipped, prehashed, "0.3.0", Kind::forged},
      {"flipped byte, legacy", flipped, legacy, "0.3.0", Kind::forged},
      {"another key", data, other.sign(data, "version:0.3.0"), "0.3.0", Kind::other_key},
      {"another version", data, key_pair().sign(data, "version:0.2.9"), "0.3.0",
       Kind::wrong_version},
      {"a pre-release of the version", data, key_pair().sign(data, "version:0.3.0-rc.1"), "0.3.0",
       Kind::wrong_version},
      {"no version at all", data, key_pair().sign(data, "timestamp:1700000000"), "0.3.0",
       Kind::wrong_version},
      {"trusted comment changed after signing", data,
       with_comment(key_pair().sign(data, "version:0.2.9"), "version:0.3.0"), "0.3.0",
       Kind::forged},
      {"not a signature", data, "untrusted comment: x\nAAAA\n", "0.3.0", Kind::bad_signature},
  };
  const PublicKey key = key_of(key_pair());
  for (const Case& c : cases) {
    auto verified = verify_signature(key, c.data, c.signature, c.version);
    if (!c.refused) {
      EXPECT_TRUE(verified) << c.name << ": " << verified.error().message;
    } else {
      // Must end the test here, since the next line reads an error that exists only after a
      // refusal.
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error().kind, *c.refused) << c.name << ": " << verified.error().message;
    }
  }
}

TEST(MinisignVerify, ReadsOnlyWholePublicKeyFiles) {
  ASSERT_TRUE(key_pair().ok());
  EXPECT_TRUE(read_public_key("  " + key_pair().pubkey() + "\n"));
  // The key line alone, a secret key file, and text that is not base64.
  const std::string file(
      reinterpret_cast<const char*>(text::decode_base64(key_pair().pubkey())->data()),
      text::decode_base64(key_pair().pubkey())->size());
  // Drops the comment line. What remains is still base64 text, but it decodes to the raw key
  // rather than to a key file with its comment line.
  const std::string key_line = file.substr(file.find('\n') + 1);
  for (const std::string& text :
       {key_line, text::encode_base64(bytes_of_text("untrusted comment: x\nRWQAAEIy\n")),
        std::string("not base64!")}) {
    auto key = read_public_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error().kind, Kind::bad_key);
  }
}

}  // namespace
}  // namespace lumivane::core::update
