#include "core/archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/archive/import_names.h"
#include "core/files/little_endian.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::archive {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
// The end record with the longest comment its 16-bit length allows.
constexpr std::uint64_t kEndSearch = kEndSize + 65'535;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kMiB = 1'048'576;

constexpr std::string_view kInvalidDirectory = "Invalid ZIP directory.";
constexpr std::string_view kInvalidEntry = "Invalid ZIP entry.";
constexpr std::string_view kUndecompressable = "ZIP data could not be decompressed.";
constexpr std::string_view kZip64 = "ZIP64 archives are not supported.";

using Kind = core::FailureKind;
using Done = std::expected<void, core::Failure>;

// An archive that does not read as one of the ZIP archives read here.
std::unexpected<core::Failure> fail(std::string_view text) {
  return std::unexpected(core::Failure{Kind::invalid_data, std::string(text)});
}
// An archive that passes one of the caller's limits.
std::unexpected<core::Failure> too_large(std::string text) {
  return std::unexpected(core::Failure{Kind::too_large, std::move(text)});
}
// The source could not be read.
std::unexpected<core::Failure> storage(std::string text) {
  return std::unexpected(core::Failure{Kind::storage, std::move(text)});
}

// A size in MiB as a sentence shows it: whole MiB in plain digits, otherwise cut (not
// rounded) to one decimal, so that "exceeds" stays true.
std::string mib_text(std::uint64_t bytes) {
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB);
  const std::uint64_t cut = bytes / kMiB * 10 + (bytes % kMiB) * 10 / kMiB;
  return std::to_string(cut / 10) + "." + std::to_string(cut % 10);
}

// Names are outside text that reaches the page: quoted and cut.
std::string quoted_name(std::string_view name) {
  const std::string_view kept = text::truncate_characters(name, text::kOutsideTextCharacters);
  return "\"" + std::string(kept) + (kept.size() < name.size() ? "…\"" : "\"");
}

bool ends_with_zip(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".zip";
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}
std::uint64_t plus_one(std::uint64_t n) {
  return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

// Accumulates what a read hands on: the CRC-32, the count, and whether the cap is passed.
class Output {
 public:
  Output(std::uint64_t cap, const ZipByteSink& sink)
      : cap_(cap), limit_(plus_one(cap)), sink_(sink) {}

  // How many more bytes may be handed on, at most `chunk`.
  std::size_t room(std::size_t chunk) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit_ - size_));
  }
  // A sink's failure is its own; the sinks that fail are those that store the bytes.
  Done put(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    crc_ = ::crc32(crc_, bytes.data(), static_cast<uInt>(bytes.size()));
    size_ += bytes.size();
    if (auto put = sink_(bytes); !put) return storage(std::move(put.error()));
    return {};
  }
  bool past_cap() const { return size_ > cap_; }
  std::uint64_t size() const { return size_; }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

 private:
  std::uint64_t cap_;
  std::uint64_t limit_;
  const ZipByteSink& sink_;
  std::uint64_t size_ = 0;
  uLong crc_ = ::crc32(0, nullptr, 0);
};

Done copy_stored(const ZipSource& source, std::uint64_t offset, std::uint64_t length, Output& out) {
  std::array<std::uint8_t, kChunk> buffer;
  std::uint64_t done = 0;
  while (done < length && !out.past_cap()) {
    const std::size_t n = std::min<std::size_t>(out.room(kChunk), length - done);
    std::span<std::uint8_t> chunk(buffer.data(), n);
    if (auto read = source.read_at(offset + done, chunk); !read) return storage(read.error());
    if (auto put = out.put(chunk); !put) return put;
    done += n;
  }
  return {};
}

Done inflate_raw(const ZipSource& source, std::uint64_t offset, std::uint64_t length, Output& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return fail(kUndecompressable);
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  std::array<std::uint8_t, kChunk> in;
  std::array<std::uint8_t, kChunk> buffer;
  std::uint64_t read = 0;
  while (true) {
    if (zs.avail_in == 0 && read < length) {
      const std::size_t n = std::min<std::uint64_t>(kChunk, length - read);
      if (auto got = source.read_at(offset + read, std::span(in.data(), n)); !got)
        return storage(got.error());
      read += n;
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    const std::size_t room = out.room(kChunk);
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = room - zs.avail_out;
    if (auto put = out.put(std::span(buffer.data(), produced)); !put) return put;
    if (out.past_cap() || rc == Z_STREAM_END) return {};
    // Z_BUF_ERROR here means no progress was possible: the stream wants input that the
    // entry does not have.
    if (rc != Z_OK) return fail(kUndecompressable);
  }
}

// Whether a central directory record (`r`, its fixed part) defers a size, an offset or its
// disk to a ZIP64 extra field: such a field then holds its largest value. A record that
// carries a ZIP64 extra field beside true 32-bit values (as the zip tool writes for input
// from a pipe) reads like any other.
bool has_zip64_fields(const std::uint8_t* r) {
  return core::files::get_u32(r + 20) == 0xFFFFFFFF || core::files::get_u32(r + 24) == 0xFFFFFFFF ||
         core::files::get_u32(r + 42) == 0xFFFFFFFF || core::files::get_u16(r + 34) == 0xFFFF;
}

}  // namespace

std::expected<std::vector<ZipDirectoryEntry>, core::Failure> check_zip_limits(
    const ZipSource& source, const ZipLimits& limits) {
  const std::uint64_t size = source.size();
  if (size < kEndSize) return fail(kInvalidDirectory);

  // The end record is the last signature match in the final 65,557 bytes.
  const std::uint64_t tail_start = size - std::min(size, kEndSearch);
  std::vector<std::uint8_t> tail(size - tail_start);
  if (auto read = source.read_at(tail_start, tail); !read) return storage(read.error());
  std::size_t at = tail.size() - kEndSize;
  while (core::files::get_u32(tail.data() + at) != kEndSignature) {
    if (at == 0) return fail(kInvalidDirectory);
    --at;
  }
  const std::uint8_t* end = tail.data() + at;
  const std::uint64_t end_offset = tail_start + at;

  // A ZIP64 archive that needs its records leaves these fields at their largest values,
  // which would otherwise read as a multipart archive, too many entries or a damaged
  // directory. One whose classic fields hold the true values (the zip tool writes ZIP64
  // records for input from a pipe) reads like any other.
  if (core::files::get_u16(end + 4) == 0xFFFF || core::files::get_u16(end + 6) == 0xFFFF ||
      core::files::get_u16(end + 8) == 0xFFFF || core::files::get_u16(end + 10) == 0xFFFF ||
      core::files::get_u32(end + 12) == 0xFFFFFFFF ||
      core::files::get_u32(end + 16) == 0xFFFFFFFF) {
    return fail(kZip64);
  }
  if (core::files::get_u16(end + 4) != 0 || core::files::get_u16(end + 6) != 0) {
    return fail("Multipart ZIP archives are not supported.");
  }
  const std::uint16_t count = core::files::get_u16(end + 10);
  if (count > limits.max_entries) {
    return too_large("ZIP exceeds " + std::to_string(limits.max_entries) + " entries.");
  }

  std::vector<ZipDirectoryEntry> entries;
  entries.reserve(count);
  std::uint64_t offset = core::files::get_u32(end + 16);
  std::uint64_t declared = 0;
  std::array<std::uint8_t, kCentralSize> fixed;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (offset + kCentralSize > end_offset) return fail(kInvalidEntry);
    if (auto read = source.read_at(offset, fixed); !read) return storage(read.error());
    const std::uint8_t* r = fixed.data();
    if (core::files::get_u32(r) != kCentralSignature) return fail(kInvalidEntry);
    if ((core::files::get_u16(r + 8) & 1) != 0)
      return fail("Encrypted ZIP archives are not supported.");
    const std::uint16_t name_length = core::files::get_u16(r + 28);
    const std::uint16_t extra_length = core::files::get_u16(r + 30);
    const std::uint64_t name_offset = offset + kCentralSize;
    if (has_zip64_fields(r)) return fail(kZip64);
    const std::uint32_t uncompressed = core::files::get_u32(r + 24);
    if (uncompressed > limits.max_entry_bytes) {
      // The same text whatever the limit: every caller allows 256 MiB an entry.
      return too_large("ZIP entry exceeds 256 MiB.");
    }
    declared += uncompressed;
    if (declared > limits.max_total_bytes) {
      return too_large("Expanded ZIP exceeds " + mib_text(limits.max_total_bytes) + " MiB.");
    }
    std::string name(std::min<std::uint64_t>(name_length, size - name_offset), '\0');
    auto name_bytes = std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size());
    if (auto read = source.read_at(name_offset, name_bytes); !read) {
      return storage(read.error());
    }
    entries.push_back({.name = text::clean_utf8(name),
                       .compressed_size = core::files::get_u32(r + 20),
                       .uncompressed_size = uncompressed,
                       .crc32 = core::files::get_u32(r + 16),
                       .local_header_offset = core::files::get_u32(r + 42),
                       .method = core::files::get_u16(r + 10)});
    offset = name_offset + name_length + extra_length + core::files::get_u16(r + 32);
  }
  return entries;
}

std::expected<ZipEntryRead, core::Failure> read_zip_entry(const ZipSource& source,
                                                          const ZipDirectoryEntry& entry,
                                                          std::uint64_t cap,
                                                          const ZipByteSink& sink) {
  const std::uint64_t size = source.size();
  const std::uint64_t header = entry.local_header_offset;
  if (header + kLocalSize > size) return fail(kUndecompressable);
  std::array<std::uint8_t, kLocalSize> local;
  if (auto read = source.read_at(header, local); !read) return storage(read.error());
  if (core::files::get_u32(local.data()) != kLocalSignature) return fail(kUndecompressable);
  // Offsets are at most 32 bits and lengths 16, so these sums cannot overflow.
  const std::uint64_t data = header + kLocalSize + core::files::get_u16(local.data() + 26) +
                             core::files::get_u16(local.data() + 28);
  if (data + entry.compressed_size > size) return fail(kUndecompressable);

  Output out(cap, sink);
  Done done;
  switch (entry.method) {
    case 0:
      done = copy_stored(source, data, entry.compressed_size, out);
      break;
    case 8:
      done = inflate_raw(source, data, entry.compressed_size, out);
      break;
    default:
      return fail("Unsupported ZIP compression.");
  }
  if (!done) return std::unexpected(done.error());
  if (out.past_cap()) return ZipEntryRead{.size = out.size(), .past_cap = true};
  if (out.crc() != entry.crc32) {
    return fail("ZIP entry " + quoted_name(entry.name) +
                " is damaged: its CRC-32 checksum does not match.");
  }
  return ZipEntryRead{.size = out.size(), .past_cap = false};
}

std::expected<std::vector<ZipDirectoryEntry>, ZipError> scan_zip_for_import(
    const ZipSource& source, const std::atomic<bool>& stop, const ZipLimits& limits,
    const ZipEntryVisitor& visit, const ZipProgress& progress, const ZipTexts& texts) {
  const auto cancelled = [] { return std::unexpected(ZipError{Kind::stopped, "Cancelled."}); };

  auto directory = check_zip_limits(source, limits);
  if (!directory) return std::unexpected(std::move(directory.error()));

  std::vector<ZipDirectoryEntry> taken;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < directory->size(); ++i) {
    if (stop.load()) return cancelled();
    const ZipDirectoryEntry& entry = (*directory)[i];
    if (is_ignored_import_name(entry.name)) continue;
    if (ends_with_zip(entry.name)) return fail("Nested ZIP archives are not supported.");

    const std::uint64_t left = saturating_sub(limits.max_total_bytes, total);
    const std::uint64_t cap = std::min(limits.max_entry_bytes, left);
    auto read = read_zip_entry(source, entry, cap, visit(entry, cap));
    if (!read) return std::unexpected(std::move(read.error()));
    if (read->past_cap) {
      const bool entry_limit = limits.max_entry_bytes <= left;
      return too_large(
          std::string(entry_limit ? texts.entry_past_entry_limit : texts.entry_past_total_limit));
    }
    total += read->size;
    taken.push_back(entry);
    if (progress) progress(i + 1, directory->size());
  }
  if (stop.load()) return cancelled();
  return taken;
}

ZipByteSink capped_buffer_sink(std::vector<std::uint8_t>& bytes, std::uint64_t declared,
                               std::uint64_t cap) {
  const std::uint64_t most = plus_one(cap);
  bytes.reserve(std::min<std::uint64_t>(declared, cap));
  // Grows the buffer by doubling, but never past cap + 1 bytes, whatever the entry
  // declared.
  return [&bytes, most](std::span<const std::uint8_t> chunk) {
    const std::uint64_t need = bytes.size() + chunk.size();
    if (need > bytes.capacity()) {
      bytes.reserve(
          std::min<std::uint64_t>(std::max<std::uint64_t>(need, 2 * bytes.capacity()), most));
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return std::expected<void, std::string>{};
  };
}

// Like capped_buffer_sink, into a buffer of the declared size that is not filled first;
// `used` counts the bytes written.
static ZipByteSink capped_byte_buffer_sink(core::files::ByteBuffer& bytes, std::size_t& used,
                                           std::uint64_t declared, std::uint64_t cap) {
  const std::uint64_t most = plus_one(cap);
  bytes = core::files::ByteBuffer(std::min<std::uint64_t>(declared, cap));
  used = 0;
  return [&bytes, &used, most](std::span<const std::uint8_t> chunk) {
    const std::uint64_t need = used + chunk.size();
    if (need > bytes.size()) {
      core::files::ByteBuffer larger(
          std::max<std::uint64_t>(need, std::min<std::uint64_t>(2 * bytes.size(), most)));
      std::copy(bytes.begin(), bytes.begin() + used, larger.data());
      bytes = std::move(larger);
    }
    std::copy(chunk.begin(), chunk.end(), bytes.data() + used);
    used += chunk.size();
    return std::expected<void, std::string>{};
  };
}

std::expected<std::vector<ZipExpandedEntry>, ZipError> expand_zip_for_import(
    const ZipSource& source, const std::atomic<bool>& stop, const ZipLimits& limits,
    const ZipProgress& progress, const ZipTexts& texts) {
  std::vector<ZipExpandedEntry> expanded;
  std::vector<std::size_t> used;
  auto scanned = scan_zip_for_import(
      source, stop, limits,
      [&](const ZipDirectoryEntry& entry, std::uint64_t cap) {
        // Each sink is done with before the next entry is visited, so the references
        // into the growing vectors are never used after they move.
        expanded.push_back({.name = entry.name, .bytes = {}});
        used.push_back(0);
        return capped_byte_buffer_sink(expanded.back().bytes, used.back(), entry.uncompressed_size,
                                       cap);
      },
      progress, texts);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  for (std::size_t i = 0; i < expanded.size(); ++i) expanded[i].bytes.shrink(used[i]);
  return expanded;
}

}  // namespace lumivane::core::archive
