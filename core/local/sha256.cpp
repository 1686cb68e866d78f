/*
 * Computes SHA-256 digests through OpenSSL. `hash_file` opens a file and hands its descriptor to
 * `hash_from_start`, which feeds the hash object piece by piece until the file ends, the limit is
 * reached or `stop` is set. A digest is made only of a run that was neither stopped nor failed;
 * errors travel back as errno values.
 */
#include "core/local/sha256.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "core/files/file_io.h"
#include "protocol/assert.h"

namespace lumivane::core::local {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
  EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() {
  // The hash library sets itself up on the thread that first uses it; doing so here, on
  // the calling thread, keeps its per-thread state from leaking on pool threads.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  ctx_.reset(EVP_MD_CTX_new());
  const bool ready = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  LUMIVANE_ASSERT(ready);
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

std::string Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  // The high half of a byte comes first, so 0xAF becomes "af" and the 32 bytes of a SHA-256 give
  // 64 digits.
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

std::expected<bool, int> hash_from_start(int fd, std::uint64_t limit, Sha256& hash,
                                         std::uint64_t& read, const std::atomic<bool>& stop) {
  constexpr std::size_t kPiece = 1u << 20;
  std::vector<std::uint8_t> buffer(kPiece);
  read = 0;
  while (read < limit) {
    if (stop.load()) return false;
    // The last piece shrinks to what the limit leaves: with a limit of 1,500,000 and a full first
    // read, the second asks for 451,424 bytes.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, limit - read));
    // The offset is explicit, so the descriptor's own position neither matters nor moves, and a
    // short read just continues from the bytes counted so far.
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(read));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    hash.update({buffer.data(), static_cast<std::size_t>(n)});
    read += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::expected<std::optional<FileDigest>, int> hash_file(const std::filesystem::path& path,
                                                        const std::atomic<bool>& stop) {
  // O_NOFOLLOW makes the open itself fail when the last path component is a link.
  core::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  Sha256 hash;
  FileDigest digest;
  // The limit is out of reach, so a full run goes to the end of the file, and `digest.bytes`, used
  // as the read counter, ends as its size.
  const auto hashed = hash_from_start(fd.get(), std::numeric_limits<std::uint64_t>::max(), hash,
                                      digest.bytes, stop);
  if (!hashed) return std::unexpected(hashed.error());
  if (!*hashed) return std::optional<FileDigest>{};
  digest.sha256 = hash.finish();
  return digest;
}

}  // namespace lumivane::core::local
