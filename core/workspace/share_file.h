#pragma once

// The encrypted share file: one workspace archive sealed with AES-256-GCM under a key of
// 32 random bytes that travels beside the file as 43 characters of base64url. Every
// integer is unsigned big-endian:
//
//   0     8        "LVSHARE" and a zero byte
//   8     4        version 1
//   12    101      share id: 64 lower-case hex digits of random bytes, ".", a UUID v4
//   113   8        archive length L, 1 to 817,889,280 (780 MiB)
//   121   4        chunk size 8,388,608 (8 MiB)
//   125   4        chunk count n = ceil(L / 8 MiB), 1 to 98
//   129   4n       stored length of each chunk: its plaintext length + 28
//   129+4n  12+16  header nonce and tag: GCM over no plaintext, the header as its data
//   157+4n ...     the chunks in order, each nonce (12), ciphertext, tag (16), with the
//                  chunk prefix, the share id, ":" and the chunk's decimal index as data
//
// So a file is 157 + 32n + L bytes. The encrypt works on whole buffers, reserved once at
// their final size; the open reads the header first and checks it against the file's
// length, then decrypts one chunk at a time (OpenedShare), so a file is never held whole.
// None of it touches state; a failure gives no partial output. The key is never written
// anywhere by this code; it exists in the encrypt's answer.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/zip_source.h"

namespace lumivane::core::workspace {

inline constexpr std::uint64_t kShareChunkBytes = 8'388'608;
inline constexpr std::uint64_t kMaxSharePlainBytes = 817'889'280;
inline constexpr std::uint32_t kMaxShareChunks = 98;
inline constexpr std::size_t kShareIdBytes = 101;
inline constexpr std::size_t kShareKeyText = 43;

using ShareKey = std::array<std::uint8_t, 32>;

// Where random bytes come from: answers false when it cannot deliver (the system source
// by default; tests count or fail it).
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
bool system_random_source(std::span<std::uint8_t> out);

struct ShareHeader {
  std::uint32_t version = 1;
  std::string share_id;
  std::uint64_t length = 0;
  std::uint32_t chunk_size = kShareChunkBytes;
  std::uint32_t chunk_count = 0;
  std::vector<std::uint32_t> stored_lengths;
};

struct SealedShare {
  std::vector<std::uint8_t> file;
  std::string key;  // the 43-character key text; a secret
};

// "There is no workspace to encrypt." (empty), "Workspace archive exceeds the library
// size limit." (before any random byte is drawn), "The workspace could not be
// encrypted." (the cipher or the random source failed).
std::expected<SealedShare, std::string> encrypt_share_file(
    std::span<const std::uint8_t> archive, const RandomSource& random = system_random_source);

// A share file opened with its key, read as the archive it seals: each read decrypts the
// chunks it needs and checks their tags again (one chunk, 8 MiB, is kept), so what a
// reader is given is always authentic, and a file changed since the open fails the read
// with the decrypt sentence. Safe from several threads; the sealed source must outlive it.
class OpenedShare final : public core::archive::ZipSource {
 public:
  // The checks of `open_share_file`, in its order and with its sentences, the header's
  // before any of the body is read; then every chunk is decrypted once and its tag
  // checked, so a damaged file fails here, before the caller reads a byte.
  static std::expected<std::unique_ptr<OpenedShare>, std::string> open(
      const core::archive::ZipSource& sealed, std::string_view key_text);
  ~OpenedShare() override;

  std::uint64_t size() const override { return length_; }
  std::expected<void, std::string> read_at(std::uint64_t offset,
                                           std::span<std::uint8_t> out) const override;

 private:
  OpenedShare(const core::archive::ZipSource& sealed, const ShareKey& key, std::string id,
              std::uint64_t length, std::uint64_t body);
  // Decrypts chunk `index` into plain_ unless it is there already; under mutex_.
  std::expected<void, std::string> load_chunk(std::uint32_t index) const;

  const core::archive::ZipSource& sealed_;
  ShareKey key_;
  const std::string id_;
  const std::uint64_t length_;
  const std::uint64_t body_;  // where chunk 0 starts
  mutable std::mutex mutex_;
  mutable std::optional<std::uint32_t> chunk_;  // the chunk in plain_
  mutable std::vector<std::uint8_t> cipher_;
  mutable std::vector<std::uint8_t> plain_;
};

// The whole archive of a share file in memory, after every check in this order: "This is not an
// encrypted Lumivane workspace file." (short, magic), "This encrypted workspace was made by a newer
// version of Lumivane.", the same first sentence (share id, chunk size, length, count), "This
// workspace is incomplete." (shorter than its header), "A workspace part is
// incomplete." (a stored length), "This workspace is incomplete." (the total size), then
// only the key: its text's sentence, then "This workspace could not be decrypted. Use
// the original complete file and key." for the header tag or any chunk.
std::expected<std::vector<std::uint8_t>, std::string> open_share_file(
    std::span<const std::uint8_t> file, std::string_view key_text);

// White space around it is ignored; else exactly 43 base64url characters without
// padding whose last one leaves no stray bits: "This workspace key is incomplete. Ask
// its creator for the full key."
std::expected<ShareKey, std::string> parse_share_key(std::string_view text);
std::string share_key_text(const ShareKey& key);

// A fresh share id, or none when the random source fails.
std::optional<std::string> new_share_id(const RandomSource& random = system_random_source);
bool is_share_id(std::string_view text);

std::vector<std::uint8_t> share_header_aad(std::span<const std::uint8_t> header);
std::vector<std::uint8_t> share_chunk_aad(std::string_view share_id, std::uint32_t index);

// nonce ‖ ciphertext ‖ tag (plain length + 28 bytes), or "The workspace could not be
// encrypted.".
std::expected<std::vector<std::uint8_t>, std::string> encrypt_share_chunk(
    const ShareKey& key, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plain,
    const RandomSource& random = system_random_source);
// The plaintext (block length − 28 bytes), or the decrypt sentence.
std::expected<std::vector<std::uint8_t>, std::string> decrypt_share_chunk(
    const ShareKey& key, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> block);

}  // namespace lumivane::core::workspace
