// Reads arbitrary bytes as a minisign public key and a signature over a package: the
// first byte gives the length of the key text (the base64 of a key file) that follows
// it; the rest is the signature text, then, after the first NUL byte, the package. A key
// text that does not read is replaced by a fixed key, so that every input reaches the
// signature's reading. Whatever the texts, the check must refuse or accept, never crash,
// and every refusal says why.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/update/minisign.h"
#include "fuzz/input_parts.h"

using namespace lumivane;
using namespace lumivane::core::update;

namespace {

// The key that signed the seed inputs.
constexpr std::string_view kFixedKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzVDQjc0N0IxN0ZEREY4NApSV1NFMy8wWGUzVE"
    "xOZnBMdytNMjZKZzZxY3d1dGZDQlFyNkhGemt6aFJrUm05VG45T1A0QXcrMAo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t key_length = std::min<std::size_t>(data[0], size - 1);
  const std::string_view key_text(reinterpret_cast<const char*>(data + 1), key_length);
  const std::string_view rest(reinterpret_cast<const char*>(data + 1 + key_length),
                              size - 1 - key_length);
  const auto [signature, package] = fuzz::split_once(rest, '\0');

  auto key = read_public_key(key_text);
  if (!key) {
    if (key.error().kind != VerifyError::Kind::bad_key) std::abort();
    key = read_public_key(kFixedKey);
    if (!key) std::abort();
  }
  const std::span<const std::uint8_t> package_bytes(
      reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  auto verified = verify_signature(*key, package_bytes, signature, "1.2.3");
  if (!verified && verified.error().message.empty()) std::abort();
  return 0;
}
