#pragma once

// Writing of ZIP archives whose bytes are fixed in advance (study exports, workspace
// archives): every entry is stored uncompressed, dated 1980-01-01 00:00:00 (the earliest
// date the format has), with no file attributes, no extra fields and no alignment, in
// the order it was added. ZIP64 records are written only where the format needs them:
// for an entry of 4 GiB or more or one that starts 4 GiB or more into the archive (its
// sizes or offset in a ZIP64 extra field), and at the end when the archive holds 65,535
// entries or more or its central directory lies or reaches beyond 4 GiB.
//
// Entries are added whole, so each local header carries the entry's real sizes and
// CRC-32 and no data descriptor follows.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/file_io.h"

namespace lumivane::core::archive {

// Where an archive's bytes go, in order.
class ZipOutput {
 public:
  virtual ~ZipOutput() = default;
  // Fails with the system's text.
  virtual std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, std::string> flush() = 0;
};

// Into memory.
class MemoryZipOutput final : public ZipOutput {
 public:
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override;
  std::expected<void, std::string> flush() override { return {}; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Into an open file, through a buffer of 8 KiB. The descriptor stays the caller's.
class FileZipOutput final : public ZipOutput {
 public:
  explicit FileZipOutput(int fd) : fd_(fd) {}
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override;
  std::expected<void, std::string> flush() override;

 private:
  static constexpr std::size_t kBufferSize = 8192;
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

// Which part of the work failed: the archive's own records (a name the format cannot
// carry, or the output failing under a header), or the output under an entry's data.
enum class ZipFailure : std::uint8_t { archive, storage };

struct ZipWriteError {
  ZipFailure kind = ZipFailure::archive;
  std::string text;  // one clause, without a final full stop
};

// The sentence of a failed `add_entry`: "Storage error: " and the text when the output
// failed under the entry's data, else `archive_prefix` and the text.
std::string zip_entry_failure_text(const ZipWriteError& error, std::string_view archive_prefix);

class ZipWriter {
 public:
  // `out` must outlive the writer.
  explicit ZipWriter(ZipOutput& out) : out_(out) {}

  // Writes the entry's local header and then its bytes. A failure leaves the archive
  // unusable.
  std::expected<void, ZipWriteError> add_entry(std::string_view name,
                                               std::span<const std::uint8_t> data);
  // Writes the central directory and the end records, then flushes the output.
  std::expected<void, ZipWriteError> finish();

  std::uint64_t bytes_written() const { return offset_; }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
  };

  std::expected<void, std::string> emit(std::span<const std::uint8_t> bytes);

  ZipOutput& out_;
  std::vector<Entry> entries_;
  std::uint64_t offset_ = 0;
};

}  // namespace lumivane::core::archive
