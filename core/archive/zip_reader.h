#pragma once

// Reading of ZIP archives that come from outside (imports, workspace archives, share
// files): the central directory is checked against the caller's limits before anything
// is decompressed, and every entry is decompressed into at most its cap plus one byte,
// so what an expansion costs is bounded by the limits, whatever the headers claim.
//
// Only stored and deflated entries of single-part, unencrypted archives are read. ZIP64
// records are not read: a 32-bit size or offset of 0xFFFFFFFF is taken as that number,
// so it fails the size limits or points outside the archive.
//
// Entry names are text from outside. Nothing here turns a name into a path; a caller
// that writes entries to disk must resolve and confine each name itself.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/zip_source.h"
#include "core/failure/failure.h"
#include "core/files/byte_buffer.h"

namespace lumivane::core::archive {

// What the caller lets an archive hold. The import passes what its own limits leave for
// this archive; the workspace restore passes its fixed limits.
struct ZipLimits {
  std::uint64_t max_entries = 0;      // records the central directory may declare
  std::uint64_t max_entry_bytes = 0;  // declared size of one entry, and its expansion cap
  std::uint64_t max_total_bytes = 0;  // sum of the declared sizes, and of all expanded bytes
};

// One central directory record, in directory order.
struct ZipDirectoryEntry {
  std::string name;  // the stored name, with ill-formed UTF-8 replaced by U+FFFD
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;  // as declared; the data may disagree
  std::uint32_t crc32 = 0;              // as declared
  std::uint32_t local_header_offset = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflate; others are refused when read
};

// Reads the end record and the central directory, and nothing else, and checks them
// against `limits`. Fails with one sentence: as `invalid_data` "Invalid ZIP directory.",
// "Multipart ZIP archives are not supported.", "Invalid ZIP entry.", "Encrypted ZIP
// archives are not supported."; as `too_large` "ZIP exceeds N entries." (N the limit),
// "ZIP entry exceeds 256 MiB." (fixed, whatever `max_entry_bytes` is), "Expanded ZIP
// exceeds N MiB." (N the total limit); or the source's storage error as `storage`.
std::expected<std::vector<ZipDirectoryEntry>, core::Failure> check_zip_limits(
    const ZipSource& source, const ZipLimits& limits);

// Receives an entry's uncompressed bytes in order, a chunk at a time. A failure ends the
// read with its text, as a `storage` failure.
using ZipByteSink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

struct ZipEntryRead {
  std::uint64_t size = 0;  // bytes handed to the sink
  bool past_cap = false;   // the entry holds more than the cap; cap + 1 bytes were handed
};

// Streams one entry's uncompressed bytes into `sink`, never more than `cap` + 1 of them.
// When the entry would give more than `cap`, the read stops after cap + 1 bytes and
// answers `past_cap`; otherwise the bytes are checked against the declared CRC-32.
// Fails as `invalid_data` with "ZIP data could not be decompressed." (a local header or
// data range outside the archive, a damaged or cut-short deflate stream), "Unsupported
// ZIP compression." (a method other than 0 and 8), "ZIP entry " + the quoted name + " is
// damaged: its CRC-32 checksum does not match."; as `storage` with the source's storage
// error or the sink's failure. `entry` must come from `check_zip_limits` on the same
// source.
std::expected<ZipEntryRead, core::Failure> read_zip_entry(const ZipSource& source,
                                                          const ZipDirectoryEntry& entry,
                                                          std::uint64_t cap,
                                                          const ZipByteSink& sink);

// One expanded entry: its name as in the directory and its uncompressed bytes.
struct ZipExpandedEntry {
  std::string name;
  core::files::ByteBuffer bytes;
};

// The failure of an expansion: `check_zip_limits`'s or `read_zip_entry`'s, a nested
// archive (`invalid_data`), an entry past its cap (`too_large`), or "Cancelled." as
// `stopped` when the stop flag was seen set.
using ZipError = core::Failure;

// Called after each expanded entry with its 1-based position in the directory and the
// number of directory records (skipped entries count but are not reported), on the
// expanding thread.
using ZipProgress = std::function<void(std::uint64_t current, std::uint64_t total)>;

// The texts of an entry that expands past its cap, for callers whose messages differ.
struct ZipTexts {
  // The entry alone holds more than `max_entry_bytes`.
  std::string_view entry_past_entry_limit = "Expanded ZIP exceeds the memory limit.";
  // The entry holds more than what `max_total_bytes` leaves after the entries before it.
  std::string_view entry_past_total_limit = "Expanded ZIP exceeds the memory limit.";
};

// Receives, for each entry an expansion takes, the entry and the most bytes it may
// give before it is past its cap, and answers the sink for its bytes. Called on the
// expanding thread, before the entry is read.
using ZipEntryVisitor =
    std::function<ZipByteSink(const ZipDirectoryEntry& entry, std::uint64_t cap)>;

// The expansion of `expand_zip_for_import` with every rule and sentence the same, but
// each entry's bytes go to the sink that `visit` answers instead of into memory, so the
// caller keeps only what it needs. Answers the entries taken, in directory order.
std::expected<std::vector<ZipDirectoryEntry>, ZipError> scan_zip_for_import(
    const ZipSource& source, const std::atomic<bool>& stop, const ZipLimits& limits,
    const ZipEntryVisitor& visit, const ZipProgress& progress = {}, const ZipTexts& texts = {});

// A sink that appends to `bytes`, reserving up front the smaller of `declared` and `cap`
// and growing by doubling, never past cap + 1 bytes. `bytes` must outlive the sink.
ZipByteSink capped_buffer_sink(std::vector<std::uint8_t>& bytes, std::uint64_t declared,
                               std::uint64_t cap);

// Checks the directory (`check_zip_limits`), then expands every entry in directory order
// into memory: entries that `is_ignored_import_name` skips are left out; a name ending in
// ".zip" in any case fails the whole expansion with "Nested ZIP archives are not
// supported."; each entry is capped at the smaller of `max_entry_bytes` and what
// `max_total_bytes` leaves, and one past its cap fails with a text of `texts`. Any
// failure of `read_zip_entry` fails the whole expansion. `stop` is read before each entry
// and after the last; set, it ends the expansion as cancelled. Entries with no bytes are
// returned like any other.
std::expected<std::vector<ZipExpandedEntry>, ZipError> expand_zip_for_import(
    const ZipSource& source, const std::atomic<bool>& stop, const ZipLimits& limits,
    const ZipProgress& progress = {}, const ZipTexts& texts = {});

}  // namespace lumivane::core::archive
