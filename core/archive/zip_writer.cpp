/*
 * Builds a ZIP archive front to back without ever seeking. Each added entry is written at once as
 * a local header plus its raw bytes, and its name, checksum, size and starting offset are kept in
 * memory. `finish` turns those kept records into the central directory and closes with the end
 * records. All archive bytes pass through `emit`, whose running offset supplies every position
 * stored in the archive, so the output has to receive nothing from elsewhere in between. Add all
 * entries first, then call `finish` once.
 */
#include "core/archive/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <system_error>

namespace lumivane::core::archive {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;

// The all-ones value is itself the marker, so a real size or offset of exactly 0xFFFFFFFF has to
// move to ZIP64 too. That is why the tests against it use >=.
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;  // a field at this value points to ZIP64
constexpr std::uint64_t kMax16 = 0xFFFF;

constexpr std::uint16_t kVersionStored = 10;  // 1.0: stored entries
constexpr std::uint16_t kVersionZip64 = 45;   // 4.5: ZIP64 records
constexpr std::uint16_t kFlagUtf8Name = 1 << 11;
constexpr std::uint16_t kDosTime = 0;       // 00:00:00
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01

// Collects one record before it is written. Integers go in low byte first, as ZIP requires,
// whatever the host's byte order: 0x04034b50 becomes 50 4b 03 04.
class Bytes {
 public:
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  std::span<const std::uint8_t> view() const { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

std::uint32_t crc_of(std::span<const std::uint8_t> data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // zlib takes the length as a uInt, so longer data is fed in pieces. With a 32-bit uInt, 5 GiB
    // goes in as 4294967295 bytes and then 1073741825. Empty data skips the loop and yields 0.
    const uInt n = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
    crc = crc32(crc, p, n);
    p += n;
    left -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

// Pure ASCII reads the same in either name encoding, so the UTF-8 flag is set only when some byte
// is 0x80 or above. The local and central headers both call this and therefore agree.
std::uint16_t flags_for(std::string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? 0 : kFlagUtf8Name;
}

std::uint32_t field32(std::uint64_t v) {
  return v >= kMax32 ? static_cast<std::uint32_t>(kMax32) : static_cast<std::uint32_t>(v);
}

}  // namespace

std::expected<void, std::string> MemoryZipOutput::write(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, std::string> FileZipOutput::write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // Buffered bytes come first in the archive, so they must reach the file before the new ones.
  // With 8000 bytes held and 500 arriving, the 8000 are written and the 500 start a new buffer; a
  // piece of 8192 or more goes straight to the file.
  if (auto flushed = flush(); !flushed) return flushed;
  if (bytes.size() < kBufferSize) {
    buffer_.assign(bytes.begin(), bytes.end());
    return {};
  }
  if (const int e = core::files::write_all(fd_, bytes); e != 0)
    return std::unexpected(std::generic_category().message(e));
  return {};
}

std::expected<void, std::string> FileZipOutput::flush() {
  if (buffer_.empty()) return {};
  const int e = core::files::write_all(fd_, buffer_);
  // The buffer is emptied even when the write failed, so a later flush does not repeat bytes that
  // may already be partly in the file.
  buffer_.clear();
  if (e != 0) return std::unexpected(std::generic_category().message(e));
  return {};
}

std::expected<void, std::string> ZipWriter::emit(std::span<const std::uint8_t> bytes) {
  auto written = out_.write(bytes);
  // The offset advances only after a successful write.
  if (written) offset_ += bytes.size();
  return written;
}

std::expected<void, ZipWriteError> ZipWriter::add_entry(std::string_view name,
                                                        std::span<const std::uint8_t> data) {
  // The length field has 16 bits: 65535 fits, while 65536 would be stored as 0. Nothing has been
  // written at this point.
  if (name.size() > kMax16) {
    return std::unexpected(ZipWriteError{ZipFailure::archive, "the entry name is too long"});
  }
  // The offset must be taken before the header is emitted, because the central directory points at
  // the local header and not at the data.
  Entry entry{std::string(name), crc_of(data), data.size(), offset_};
  const bool large = entry.size >= kMax32;

  Bytes h;
  h.u32(kLocalHeader);
  h.u16(large ? kVersionZip64 : kVersionStored);
  h.u16(flags_for(name));
  h.u16(0);  // stored
  h.u16(kDosTime);
  h.u16(kDosDate);
  h.u32(entry.crc);
  h.u32(field32(entry.size));  // compressed
  h.u32(field32(entry.size));  // uncompressed
  h.u16(static_cast<std::uint16_t>(name.size()));
  // 20 is the 4-byte tag and length plus two 8-byte sizes. A small entry that merely starts far
  // into the archive needs no extra here, since a local header holds no offset.
  h.u16(large ? 20 : 0);
  h.text(name);
  if (large) {
    h.u16(kZip64Extra);
    h.u16(16);
    h.u64(entry.size);
    h.u64(entry.size);
  }
  if (auto w = emit(h.view()); !w) {
    return std::unexpected(ZipWriteError{ZipFailure::archive, std::move(w.error())});
  }
  if (auto w = emit(data); !w) {
    return std::unexpected(ZipWriteError{ZipFailure::storage, std::move(w.error())});
  }
  // Recorded only after both writes succeed, so the directory never lists an entry whose data
  // failed.
  entries_.push_back(std::move(entry));
  return {};
}

std::expected<void, ZipWriteError> ZipWriter::finish() {
  const std::uint64_t directory_offset = offset_;
  for (const Entry& e : entries_) {
    const bool large = e.size >= kMax32;
    const bool far = e.offset >= kMax32;
    // Only values whose 32-bit field holds the marker go into the extra field, sizes before
    // offset. An entry that is both large and far gets 16 + 8 = 24 bytes, and the length written
    // below is 28 with the tag and length.
    const std::uint16_t extra = static_cast<std::uint16_t>((large ? 16 : 0) + (far ? 8 : 0));
    Bytes h;
    h.u32(kCentralHeader);
    h.u16(extra ? kVersionZip64 : 20);  // made by: MS-DOS host, so no attributes apply
    h.u16(extra ? kVersionZip64 : kVersionStored);
    h.u16(flags_for(e.name));
    h.u16(0);
    h.u16(kDosTime);
    h.u16(kDosDate);
    h.u32(e.crc);
    h.u32(field32(e.size));
    h.u32(field32(e.size));
    h.u16(static_cast<std::uint16_t>(e.name.size()));
    h.u16(extra ? static_cast<std::uint16_t>(extra + 4) : 0);
    h.u16(0);  // comment
    h.u16(0);  // disk
    h.u16(0);  // internal attributes
    h.u32(0);  // external attributes
    h.u32(field32(e.offset));
    h.text(e.name);
    if (extra) {
      h.u16(kZip64Extra);
      h.u16(extra);
      if (large) {
        h.u64(e.size);
        h.u64(e.size);
      }
      if (far) h.u64(e.offset);
    }
    if (auto w = emit(h.view()); !w) {
      return std::unexpected(ZipWriteError{ZipFailure::archive, std::move(w.error())});
    }
  }
  // Measured before the end records are emitted, as those would move the offset on.
  const std::uint64_t directory_size = offset_ - directory_offset;
  const std::uint64_t count = entries_.size();
  const bool zip64 = count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32;

  Bytes end;
  if (zip64) {
    // The ZIP64 end record is the first thing in `end`, so it will land at the current offset; the
    // locator needs that position.
    const std::uint64_t zip64_end_offset = offset_;
    end.u32(kZip64End);
    // The count leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 × 8 = 44.
    end.u64(44);  // the size of the rest of this record
    end.u16(kVersionZip64);
    end.u16(kVersionZip64);
    end.u32(0);
    end.u32(0);
    end.u64(count);
    end.u64(count);
    end.u64(directory_size);
    end.u64(directory_offset);
    end.u32(kZip64Locator);
    end.u32(0);
    end.u64(zip64_end_offset);
    end.u32(1);
  }
  // Clamped instead of cut off: 70000 entries give the marker 65535, while a plain cast would give
  // 4464 and hide the ZIP64 count.
  const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16));
  end.u32(kEnd);
  end.u16(0);
  end.u16(0);
  end.u16(count16);
  end.u16(count16);
  end.u32(field32(directory_size));
  end.u32(field32(directory_offset));
  end.u16(0);  // comment
  if (auto w = emit(end.view()); !w) {
    return std::unexpected(ZipWriteError{ZipFailure::archive, std::move(w.error())});
  }
  // A file output may still hold the last bytes in its buffer, so the archive is complete only
  // once this succeeds.
  if (auto f = out_.flush(); !f) {
    return std::unexpected(ZipWriteError{ZipFailure::archive, std::move(f.error())});
  }
  return {};
}

std::string zip_entry_failure_text(const ZipWriteError& error, std::string_view archive_prefix) {
  if (error.kind == ZipFailure::storage) return "Storage error: " + error.text;
  return std::string(archive_prefix) + error.text;
}

}  // namespace lumivane::core::archive
