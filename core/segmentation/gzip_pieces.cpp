#include "core/segmentation/gzip_pieces.h"

#include <zlib.h>

#include <algorithm>

namespace lumivane::core::segmentation {

namespace {

struct DeflatedPiece {
  std::vector<std::uint8_t> bytes;
  std::uint32_t crc = 0;
  bool ok = false;
};

// A raw deflate stream of `in` ended by a sync flush: byte-aligned, not final.
DeflatedPiece deflate_piece(std::span<const std::uint8_t> in, int level) {
  DeflatedPiece piece;
  piece.crc = static_cast<std::uint32_t>(crc32(0, in.data(), static_cast<uInt>(in.size())));
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return piece;
  piece.bytes.resize(in.size() / 4 + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  std::size_t written = 0;
  for (;;) {
    if (written == piece.bytes.size()) piece.bytes.resize(piece.bytes.size() * 2);
    z.next_out = piece.bytes.data() + written;
    z.avail_out = static_cast<uInt>(piece.bytes.size() - written);
    rc = deflate(&z, Z_SYNC_FLUSH);
    written = piece.bytes.size() - z.avail_out;
    if (rc != Z_OK || (z.avail_in == 0 && z.avail_out > 0)) break;
  }
  deflateEnd(&z);
  piece.bytes.resize(written);
  piece.ok = rc == Z_OK;
  return piece;
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

GzipPieceWriter::GzipPieceWriter(int level, std::uint64_t limit, std::string_view too_large)
    : level_(level), limit_(limit), too_large_(too_large) {
  // ID1 ID2 CM FLG, MTIME 0, XFL 0, OS 255 (unknown): zlib would write its build's system.
  out_ = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255};
}

std::expected<void, Failure> GzipPieceWriter::add(std::span<const std::uint8_t> bytes,
                                                  runtime::DataParallelPool& pool) {
  const std::size_t count = (bytes.size() + kPieceBytes - 1) / kPieceBytes;
  std::vector<DeflatedPiece> pieces(count);
  pool.parallel_for(count, [&](std::size_t p) {
    pieces[p] = deflate_piece(
        bytes.subspan(p * kPieceBytes, std::min(kPieceBytes, bytes.size() - p * kPieceBytes)),
        level_);
  });
  for (std::size_t p = 0; p < count; ++p) {
    if (!pieces[p].ok)
      return std::unexpected(
          Failure{FailureKind::storage, "Storage error: the volume could not be compressed."});
    const std::size_t length = std::min(kPieceBytes, bytes.size() - p * kPieceBytes);
    crc_ = static_cast<std::uint32_t>(
        crc32_combine(crc_, pieces[p].crc, static_cast<z_off_t>(length)));
    size_ += length;
    if (out_.size() + pieces[p].bytes.size() > limit_)
      return std::unexpected(Failure{FailureKind::too_large, too_large_});
    out_.insert(out_.end(), pieces[p].bytes.begin(), pieces[p].bytes.end());
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, Failure> GzipPieceWriter::finish() {
  out_.push_back(0x03);  // an empty final block with fixed codes
  out_.push_back(0x00);
  put_le32(out_, crc_);
  put_le32(out_, static_cast<std::uint32_t>(size_));  // ISIZE is the size modulo 2^32
  if (out_.size() > limit_) return std::unexpected(Failure{FailureKind::too_large, too_large_});
  return std::move(out_);
}

}  // namespace lumivane::core::segmentation
