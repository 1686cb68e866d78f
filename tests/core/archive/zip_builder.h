/*
 * Turns a description of an archive into its bytes without checking that the description makes
 * sense. A test makes entries with stored or deflated, alters fields as it needs, and passes them
 * in an Archive to build, which writes the local headers with their data, then the directory, then
 * the end record. Optional fields left empty take the value that matches what was written; a set
 * one goes into the headers as given and moves no bytes.
 */
#pragma once

// Writes small ZIP archives by hand, so that tests can give every header field the value
// a case needs, true or not.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::core::archive::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A raw deflate stream of `data`.
inline Bytes deflate_raw(const Bytes& data) {
  // Zeroed allocator fields make zlib use its own memory functions, and the negative window bits
  // leave out the zlib header and checksum, as ZIP method 8 requires.
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, data.size()));
  zs.next_in = const_cast<std::uint8_t*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A raw deflate stream of `count` zero bytes, made without holding them.
inline Bytes deflate_zeros(std::uint64_t count) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const Bytes zeros(1 << 20, 0);
  Bytes out;
  std::uint8_t buffer[1 << 16];
  std::uint64_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    // The same 1 MiB of zeros is fed again once zlib has used it up, so 260 MiB takes 260 refills.
    // If the output buffer fills first, the input left over carries into the next round.
    if (zs.avail_in == 0 && left > 0) {
      const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
      zs.next_in = const_cast<std::uint8_t*>(zeros.data());
      zs.avail_in = n;
      left -= n;
    }
    // Z_FINISH starts with the round that hands over the last block and is repeated until the
    // output buffer is not filled, since a full buffer may mean that zlib still holds output.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_out = buffer;
    zs.avail_out = sizeof buffer;
    deflate(&zs, flush);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - zs.avail_out));
  } while (!(flush == Z_FINISH && zs.avail_out != 0));
  deflateEnd(&zs);
  return out;
}

inline std::uint32_t crc_of(const Bytes& data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
}

struct Entry {
  std::string name{};
  Bytes data{};  // the bytes as they stand in the archive
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint32_t uncompressed = 0;
  std::optional<std::uint32_t> compressed{};    // else data.size()
  std::optional<std::uint32_t> local_offset{};  // else where the local header was written
};

inline Entry stored(std::string name, std::string_view text) {
  Bytes data = bytes_of(text);
  const auto size = static_cast<std::uint32_t>(data.size());
  // The data is copied, not moved, because the initializers run in order and crc_of still reads it
  // after .data is set.
  return {.name = std::move(name), .data = data, .crc = crc_of(data), .uncompressed = size};
}

// The CRC and the uncompressed size describe the content before compression, as ZIP demands, while
// the compressed size follows from the deflated data.
inline Entry deflated(std::string name, const Bytes& content) {
  return {.name = std::move(name),
          .data = deflate_raw(content),
          .method = 8,
          .crc = crc_of(content),
          .uncompressed = static_cast<std::uint32_t>(content.size())};
}

struct Archive {
  std::vector<Entry> entries{};
  std::uint16_t disk = 0;
  std::uint16_t directory_disk = 0;
  std::optional<std::uint16_t> count{};             // else entries.size()
  std::optional<std::uint32_t> directory_offset{};  // else where it was written
  std::string comment{};
  Bytes trailing{};  // bytes after the end record
};

// Writes the low 16 bits, low byte first, and drops the rest; through put32, 0x04034B50 becomes 50
// 4B 03 04.
inline void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline Bytes build(const Archive& archive) {
  Bytes out;
  std::vector<std::uint32_t> offsets;
  for (const Entry& e : archive.entries) {
    // Taken before the header is written, since the directory must point at the header's first
    // byte.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    const std::uint32_t compressed =
        e.compressed.value_or(static_cast<std::uint32_t>(e.data.size()));
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);  // time and date
    put32(out, e.crc);
    put32(out, compressed);
    put32(out, e.uncompressed);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  const auto directory = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    const Entry& e = archive.entries[i];
    put32(out, 0x02014B50);
    put16(out, 20);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, e.crc);
    put32(out, e.compressed.value_or(static_cast<std::uint32_t>(e.data.size())));
    put32(out, e.uncompressed);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);  // extra
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    // An override changes the directory alone; the local header stays where it was, so the two can
    // be made to disagree.
    put32(out, e.local_offset.value_or(offsets[i]));
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  const auto count = archive.count.value_or(static_cast<std::uint16_t>(archive.entries.size()));
  put32(out, 0x06054B50);
  put16(out, archive.disk);
  put16(out, archive.directory_disk);
  put16(out, count);
  put16(out, count);
  put32(out, directory_size);
  put32(out, archive.directory_offset.value_or(directory));
  // The trailing bytes are left out of this length, so they stand beyond the declared comment.
  put16(out, static_cast<std::uint32_t>(archive.comment.size()));
  out.insert(out.end(), archive.comment.begin(), archive.comment.end());
  out.insert(out.end(), archive.trailing.begin(), archive.trailing.end());
  return out;
}

}  // namespace lumivane::core::archive::testing
