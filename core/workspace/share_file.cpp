/*
 * Seals a workspace archive into an encrypted share file and opens one again, using AES-256-GCM
 * from OpenSSL. Encrypting builds the clear header, a tag over it and then the chunks in one
 * buffer, drawing a new nonce for each sealed block. Opening checks sizes first, then the key, the
 * header tag and every chunk's tag. After that, reads decrypt the chunk they need into a single
 * cached buffer guarded by a mutex. Both directions take chunk sizes and associated data from the
 * same helpers, so changing one of those changes the file format.
 */
#include "core/workspace/share_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "core/files/file_io.h"
#include "core/runtime/random_id.h"
#include "core/workspace/system_random.h"
#include "protocol/text/base64.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::workspace {

namespace {

// The length is given because the zero byte is part of the magic; a view built from the bare
// literal would stop at seven characters.
constexpr std::string_view kMagic{"LVSHARE\0", 8};
// The associated-data prefixes of format version 1 (23 and 18 bytes).
constexpr std::string_view kHeaderPrefix = "lumivane-share-header-1";
constexpr std::string_view kChunkPrefix = "lumivane-chunk-v1/";
// The prefixes are authenticated with the data, so altering either one makes files sealed earlier
// fail to open.
static_assert(kHeaderPrefix.size() == 23 && kChunkPrefix.size() == 18);

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
// Everything before the chunk length table: 8 + 4 + 101 + 8 + 4 + 4 = 129 bytes.
constexpr std::size_t kFixedHeader = 129;
constexpr std::size_t kTagBlock = kNonce + kTag;

constexpr std::string_view kNotShare = "This is not an encrypted Lumivane workspace file.";
constexpr std::string_view kIncomplete = "This workspace is incomplete.";
constexpr std::string_view kCannotEncrypt = "The workspace could not be encrypted.";
constexpr std::string_view kCannotDecrypt =
    "This workspace could not be decrypted. Use the original complete file and key.";
constexpr std::string_view kBadKey =
    "This workspace key is incomplete. Ask its creator for the full key.";

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Appends the low `bytes` bytes of `v`, highest first: 8,388,608 in 4 bytes becomes 00 80 00 00.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_be(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Rounds up: 8,388,609 bytes need 2 chunks, and the largest allowed archive, 97.5 chunks long,
// needs 98.
std::uint32_t chunk_count(std::uint64_t length) {
  return static_cast<std::uint32_t>((length + kShareChunkBytes - 1) / kShareChunkBytes);
}

// `index` must be below chunk_count(length), or the subtraction wraps. For 20,000,000 bytes, chunk
// 2 starts at 16,777,216 and holds the remaining 3,222,784, so 3,222,812 are stored.
std::uint32_t stored_length(std::uint64_t length, std::uint32_t index) {
  const std::uint64_t start = std::uint64_t{index} * kShareChunkBytes;
  return static_cast<std::uint32_t>(std::min(length - start, kShareChunkBytes) + kTagBlock);
}

// Frees the context on every return path. Allocation can fail, so users test `ctx` before the
// first call.
struct CipherContext {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx{EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free};
};

int length_of(std::size_t n) {
  return static_cast<int>(n);
}

// AES-256-GCM of `plain` with `aad` under `nonce`, the ciphertext to `out` and the tag
// after it (plain.size() + 16 bytes at `out`).
bool seal(const ShareKey& key, const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
          std::span<const std::uint8_t> plain, std::uint8_t* out) {
  // The cipher is chosen first, then the nonce length, and only then are key and nonce set, since
  // the length decides how many nonce bytes are read. Associated data goes in through an update
  // with a null output.
  CipherContext c;
  int n = 0;
  if (!c.ctx ||
      EVP_EncryptInit_ex(c.ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx.get(), nullptr, &n, aad.data(), length_of(aad.size())) != 1) {
    return false;
  }
  // The header block has no plaintext; its tag then covers the associated data alone.
  if (!plain.empty() &&
      EVP_EncryptUpdate(c.ctx.get(), out, &n, plain.data(), length_of(plain.size())) != 1) {
    return false;
  }
  // The tag exists only once the encryption is finalised, so it is fetched last. Finalising GCM
  // adds no ciphertext, which leaves the space after the data free for the tag.
  return EVP_EncryptFinal_ex(c.ctx.get(), out + plain.size(), &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out + plain.size()) == 1;
}

// Opens nonce ‖ ciphertext ‖ tag into `out` (block.size() − 28 bytes).
bool open_block(const ShareKey& key, std::span<const std::uint8_t> aad,
                std::span<const std::uint8_t> block, std::uint8_t* out) {
  if (block.size() < kTagBlock) return false;
  const std::size_t m = block.size() - kTagBlock;
  CipherContext c;
  int n = 0;
  if (!c.ctx ||
      EVP_DecryptInit_ex(c.ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx.get(), nullptr, nullptr, key.data(), block.data()) != 1 ||
      EVP_DecryptUpdate(c.ctx.get(), nullptr, &n, aad.data(), length_of(aad.size())) != 1) {
    return false;
  }
  // Plaintext reaches `out` before the tag has been compared, so a caller must discard it when
  // this function returns false. With m = 0 nothing is written and `out` may be null.
  if (m > 0 && EVP_DecryptUpdate(c.ctx.get(), out, &n, block.data() + kNonce, length_of(m)) != 1) {
    return false;
  }
  auto* tag = const_cast<std::uint8_t*>(block.data() + kNonce + m);
  // The expected tag has to be set before the final call, which does the comparison and fails on a
  // mismatch.
  return EVP_CIPHER_CTX_ctrl(c.ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
         EVP_DecryptFinal_ex(c.ctx.get(), out + m, &n) == 1;
}

bool is_lower_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool system_random_source(std::span<std::uint8_t> out) {
  return fill_system_random(out);
}

std::string share_key_text(const ShareKey& key) {
  return text::encode_base64url(key);
}

// 32 bytes are 256 bits: 42 characters carry 252 of them and the 43rd carries the last 4, plus two
// bits that must be zero.
std::expected<ShareKey, std::string> parse_share_key(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.size() != kShareKeyText) return fail(kBadKey);
  // The decoder also refuses 43 characters whose two bits past the key are not zero.
  const auto bytes = text::decode_base64url(trimmed);
  ShareKey key{};
  if (!bytes || bytes->size() != key.size()) return fail(kBadKey);
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// 64 hex digits, a dot and the 36 characters of a UUID make the 101 bytes the header reserves.
std::optional<std::string> new_share_id(const RandomSource& random) {
  std::array<std::uint8_t, 32> head{};
  std::array<std::uint8_t, 16> uuid{};
  if (!random(head) || !random(uuid)) return std::nullopt;
  return lower_hex(head) + "." + core::runtime::uuid_v4_text(uuid);
}

// The size test comes first because the later indexing relies on it. The part after the dot is
// checked by alphabet, lower-case hex digits and hyphens.
bool is_share_id(std::string_view text) {
  if (text.size() != kShareIdBytes || !text::is_valid_utf8(text) || text[64] != '.') return false;
  for (std::size_t i = 0; i < 64; ++i) {
    if (!is_lower_hex_digit(text[i])) return false;
  }
  for (std::size_t i = 65; i < kShareIdBytes; ++i) {
    if (!is_lower_hex_digit(text[i]) && text[i] != '-') return false;
  }
  return true;
}

std::vector<std::uint8_t> share_header_aad(std::span<const std::uint8_t> header) {
  std::vector<std::uint8_t> aad(kHeaderPrefix.size() + header.size());
  std::memcpy(aad.data(), kHeaderPrefix.data(), kHeaderPrefix.size());
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!header.empty()) std::memcpy(aad.data() + kHeaderPrefix.size(), header.data(), header.size());
  return aad;
}

// Binds a chunk to its file and position: a chunk moved to another index, or taken from a file
// with another id, fails its tag check.
std::vector<std::uint8_t> share_chunk_aad(std::string_view share_id, std::uint32_t index) {
  const std::string tail = std::string(share_id) + ":" + std::to_string(index);
  std::vector<std::uint8_t> aad(kChunkPrefix.size() + tail.size());
  std::memcpy(aad.data(), kChunkPrefix.data(), kChunkPrefix.size());
  std::memcpy(aad.data() + kChunkPrefix.size(), tail.data(), tail.size());
  return aad;
}

std::expected<std::vector<std::uint8_t>, std::string> encrypt_share_chunk(
    const ShareKey& key, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plain,
    const RandomSource& random) {
  std::vector<std::uint8_t> block(plain.size() + kTagBlock);
  // The nonce fills the first 12 bytes of the block and is read back from there by open_block, so
  // it must be drawn before sealing.
  if (!random(std::span(block.data(), kNonce)) ||
      !seal(key, block.data(), aad, plain, block.data() + kNonce)) {
    return fail(kCannotEncrypt);
  }
  return block;
}

std::expected<std::vector<std::uint8_t>, std::string> decrypt_share_chunk(
    const ShareKey& key, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> block) {
  // Checked before the subtraction below, which would wrap for a shorter block. Exactly 28 bytes
  // is valid and gives empty plaintext.
  if (block.size() < kTagBlock) return fail(kCannotDecrypt);
  std::vector<std::uint8_t> plain(block.size() - kTagBlock);
  if (!open_block(key, aad, block, plain.data())) return fail(kCannotDecrypt);
  return plain;
}

std::expected<SealedShare, std::string> encrypt_share_file(std::span<const std::uint8_t> archive,
                                                           const RandomSource& random) {
  const std::uint64_t length = archive.size();
  if (length == 0) return fail("There is no workspace to encrypt.");
  if (length > kMaxSharePlainBytes)
    return fail("Workspace archive exceeds the library size limit.");

  // Each file gets its own key, so nonces need to differ only within one file.
  ShareKey key{};
  if (!random(key)) return fail(kCannotEncrypt);
  const std::optional<std::string> id = new_share_id(random);
  if (!id) return fail(kCannotEncrypt);
  const std::uint32_t n = chunk_count(length);

  SealedShare sealed;
  std::vector<std::uint8_t>& out = sealed.file;
  // Header, length table, header tag block, then the data with 28 bytes more per chunk: 157 + 32n
  // + L in all, so the buffer does not reallocate as it grows.
  out.reserve(kFixedHeader + 4 * std::size_t{n} + kTagBlock + length + kTagBlock * std::size_t{n});
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  put_be(out, 1, 4);
  out.insert(out.end(), id->begin(), id->end());
  put_be(out, length, 8);
  put_be(out, kShareChunkBytes, 4);
  put_be(out, n, 4);
  for (std::uint32_t i = 0; i < n; ++i) put_be(out, stored_length(length, i), 4);

  // Taken while `out` holds exactly the header and length table. Once the tag block is added, the
  // bytes would no longer match what the opening side authenticates.
  const std::vector<std::uint8_t> header_aad = share_header_aad(out);
  const std::size_t tag_block = out.size();
  out.resize(tag_block + kTagBlock);
  if (!random(std::span(out.data() + tag_block, kNonce)) ||
      !seal(key, out.data() + tag_block, header_aad, {}, out.data() + tag_block + kNonce)) {
    return fail(kCannotEncrypt);
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t start = std::uint64_t{i} * kShareChunkBytes;
    const auto plain = archive.subspan(start, std::min(length - start, kShareChunkBytes));
    const std::size_t at = out.size();
    // Grown before any pointer into `out` is formed, because a resize may move the buffer.
    out.resize(at + plain.size() + kTagBlock);
    if (!random(std::span(out.data() + at, kNonce)) ||
        !seal(key, out.data() + at, share_chunk_aad(*id, i), plain, out.data() + at + kNonce)) {
      return fail(kCannotEncrypt);
    }
  }
  sealed.key = share_key_text(key);
  return sealed;
}

std::expected<std::unique_ptr<OpenedShare>, std::string> OpenedShare::open(
    const core::archive::ZipSource& sealed, std::string_view key_text) {
  // The fixed header and the chunk lengths are read and checked against the file's own
  // length before a byte of the body is read.
  const std::uint64_t size = sealed.size();
  std::array<std::uint8_t, kFixedHeader> fixed{};
  if (size < kFixedHeader) return fail(kNotShare);
  if (auto read = sealed.read_at(0, fixed); !read) return std::unexpected(std::move(read.error()));
  const std::uint8_t* p = fixed.data();
  if (std::string_view(reinterpret_cast<const char*>(p), kMagic.size()) != kMagic) {
    return fail(kNotShare);
  }
  // The version is tested before the remaining fields, whose offsets are those of version 1.
  if (get_be(p + 8, 4) != 1) {
    return fail("This encrypted workspace was made by a newer version of Lumivane.");
  }
  const std::string_view id(reinterpret_cast<const char*>(p + 12), kShareIdBytes);
  if (!is_share_id(id)) return fail(kNotShare);
  const std::uint64_t length = get_be(p + 113, 8);
  const std::uint64_t chunk_size = get_be(p + 121, 4);
  const std::uint64_t n = get_be(p + 125, 4);
  // These bounds come before the table is allocated, so the header's own numbers cannot ask for
  // more than 98 entries, 392 bytes. The length limit also precedes chunk_count, whose result is
  // cut to 32 bits.
  if (chunk_size != kShareChunkBytes || length == 0 || length > kMaxSharePlainBytes ||
      n > kMaxShareChunks || n != chunk_count(length)) {
    return fail(kNotShare);
  }
  // With n = 3 the table ends at 141 and the first chunk starts at 169.
  const std::size_t header_end = kFixedHeader + 4 * n;
  if (size < header_end + kTagBlock) return fail(kIncomplete);
  std::vector<std::uint8_t> header(header_end + kTagBlock);
  std::memcpy(header.data(), fixed.data(), kFixedHeader);
  if (auto read = sealed.read_at(kFixedHeader, std::span(header).subspan(kFixedHeader)); !read) {
    return std::unexpected(std::move(read.error()));
  }
  std::uint64_t total = header_end + kTagBlock;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t stored = get_be(header.data() + kFixedHeader + 4 * i, 4);
    if (stored != stored_length(length, i)) return fail("A workspace part is incomplete.");
    total += stored;
  }
  // An exact match is required, so extra bytes at the end are refused as well as missing ones.
  if (size != total) return fail(kIncomplete);

  auto key = parse_share_key(key_text);
  if (!key) return std::unexpected(std::move(key.error()));
  // Nothing is decrypted here, hence the null output; this ties the fields read above to the key.
  if (!open_block(*key, share_header_aad(std::span(header).first(header_end)),
                  std::span(header).subspan(header_end), nullptr)) {
    return fail(kCannotDecrypt);
  }
  std::unique_ptr<OpenedShare> opened(
      new OpenedShare(sealed, *key, std::string(id), length, header_end + kTagBlock));
  // Every chunk's tag is checked before the caller reads anything, one chunk at a time.
  for (std::uint32_t i = 0; i < n; ++i) {
    // load_chunk expects the mutex to be held. The last chunk stays cached when the loop ends.
    std::lock_guard lock(opened->mutex_);
    if (auto loaded = opened->load_chunk(i); !loaded) return std::unexpected(loaded.error());
  }
  return opened;
}

OpenedShare::OpenedShare(const core::archive::ZipSource& sealed, const ShareKey& key,
                         std::string id, std::uint64_t length, std::uint64_t body)
    : sealed_(sealed), key_(key), id_(std::move(id)), length_(length), body_(body) {}

OpenedShare::~OpenedShare() {
  // OPENSSL_cleanse is used because a plain memset on memory about to be released may be optimised
  // away.
  OPENSSL_cleanse(key_.data(), key_.size());
}

std::expected<void, std::string> OpenedShare::load_chunk(std::uint32_t index) const {
  if (chunk_ == index) return {};
  // The buffers are about to be overwritten, so the cache mark is dropped first and set again only
  // after the tag passes. Otherwise a failed load would leave later reads trusting unverified
  // bytes.
  chunk_.reset();
  // Every chunk but the last is full, so chunks lie 8,388,636 bytes apart.
  const std::uint64_t at = body_ + std::uint64_t{index} * (kShareChunkBytes + kTagBlock);
  cipher_.resize(stored_length(length_, index));
  if (auto read = sealed_.read_at(at, cipher_); !read) return std::unexpected(read.error());
  plain_.resize(cipher_.size() - kTagBlock);
  if (!open_block(key_, share_chunk_aad(id_, index), cipher_, plain_.data())) {
    return fail(kCannotDecrypt);
  }
  chunk_ = index;
  return {};
}

std::expected<void, std::string> OpenedShare::read_at(std::uint64_t offset,
                                                      std::span<std::uint8_t> out) const {
  // Compared in two steps because offset + size could overflow. An empty read exactly at the end
  // is allowed.
  if (offset > length_ || out.size() > length_ - offset) {
    return std::unexpected(core::files::storage_error_text(EINVAL));
  }
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  // A read may cross chunks: 20 bytes at 8,388,600 take 8 from chunk 0 and 12 from chunk 1. If a
  // later chunk fails, `out` already holds the earlier part.
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    const auto index = static_cast<std::uint32_t>(at / kShareChunkBytes);
    if (auto loaded = load_chunk(index); !loaded) return loaded;
    const std::uint64_t within = at - std::uint64_t{index} * kShareChunkBytes;
    const std::size_t n = std::min<std::uint64_t>(out.size() - done, plain_.size() - within);
    std::memcpy(out.data() + done, plain_.data() + within, n);
    done += n;
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> open_share_file(
    std::span<const std::uint8_t> file, std::string_view key_text) {
  const core::archive::MemoryZipSource sealed(file);
  auto opened = OpenedShare::open(sealed, key_text);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::vector<std::uint8_t> archive((*opened)->size());
  // Chunks are decrypted a second time here, except in a single-chunk file, whose only chunk is
  // still cached from the open.
  if (auto read = (*opened)->read_at(0, archive); !read) return std::unexpected(read.error());
  return archive;
}

}  // namespace lumivane::core::workspace
