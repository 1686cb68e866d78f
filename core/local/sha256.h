#pragma once

// A SHA-256 fed piece by piece, for files of many gigabytes that are hashed as they are
// read or as they arrive.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace lumivane::core::local {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far as 64 lower-case hexadecimal digits. The state
  // is spent afterwards; start a new object for a new hash.
  std::string finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// Feeds the bytes of `fd` from its start into `hash`, at most `limit` of them, 1 MiB at
// a time, looking at `stop` before each read, and counts them in `read`; stops early
// where the file ends. Answers false when `stop` ended it, or the errno of a failed read.
std::expected<bool, int> hash_from_start(int fd, std::uint64_t limit, Sha256& hash,
                                         std::uint64_t& read, const std::atomic<bool>& stop);

struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t bytes = 0;
};

// The digest and size of the regular file at `path` (a link is not followed), hashed as
// `hash_from_start` does; none when `stop` ended it, or the errno of the failed step.
std::expected<std::optional<FileDigest>, int> hash_file(const std::filesystem::path& path,
                                                        const std::atomic<bool>& stop);

}  // namespace lumivane::core::local
