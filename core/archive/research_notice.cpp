/*
 * Builds the notice text for exported archives and puts a text chunk into PNG bytes. The insertion
 * first rules out input it cannot handle, then walks the chunks to IEND, builds the new chunk and
 * splices it in there. Existing chunks are copied as they are, their checksums not verified.
 */
#include "core/archive/research_notice.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "core/files/big_endian.h"

namespace lumivane::core::archive {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  core::files::put_u32_be(out.data() + out.size() - 4, v);
}

}  // namespace

std::string research_use_text() {
  std::string text(kResearchUseNotice);
  text += kArchiveExportNotice;
  return text;
}

std::vector<std::uint8_t> insert_png_text_chunk(std::span<const std::uint8_t> png,
                                                std::string_view keyword, std::string_view text) {
  std::vector<std::uint8_t> unchanged(png.begin(), png.end());
  if (png.size() < kPngSignature.size()) return unchanged;
  if (keyword.empty() || keyword.size() > 79) return unchanged;
  if (!std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin())) return unchanged;
  if (!is_ascii(keyword) || !is_ascii(text)) return unchanged;
  // The signature's 8 bytes plus the 12 of an empty chunk (length, type, CRC), so the walk's first
  // reads stay inside the input.
  if (png.size() < 20) return unchanged;

  // Walk the chunks by their lengths until IEND; the chunk at `at` has its first 12
  // bytes inside the input.
  std::uint64_t at = 8;
  for (;;) {
    const auto type = png.subspan(at + 4, 4);
    if (std::equal(type.begin(), type.end(), "IEND")) break;
    // A chunk is 12 bytes plus its data: a first chunk with 13 data bytes leads from 8 to 33. In
    // 64 bits, a huge declared length cannot wrap the sum round.
    const std::uint64_t next = at + 12 + core::files::get_u32_be(png.data() + at);
    if (next + 12 > png.size()) return unchanged;
    at = next;
  }

  std::vector<std::uint8_t> chunk;
  // Counts the data only: a 7-byte keyword and a 5-byte text give 13.
  const std::uint32_t length = static_cast<std::uint32_t>(keyword.size() + 1 + text.size());
  append_be32(chunk, length);
  chunk.insert(chunk.end(), {'t', 'E', 'X', 't'});
  chunk.insert(chunk.end(), keyword.begin(), keyword.end());
  chunk.push_back(0);
  chunk.insert(chunk.end(), text.begin(), text.end());
  // The CRC covers type and data but not the length field, so it starts 4 bytes in.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), chunk.data() + 4, static_cast<uInt>(4 + length));
  append_be32(chunk, static_cast<std::uint32_t>(crc));

  std::vector<std::uint8_t> out;
  out.reserve(png.size() + chunk.size());
  out.insert(out.end(), png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
  return out;
}

}  // namespace lumivane::core::archive
