#include "core/segmentation/gzip_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "core/runtime/data_parallel_pool.h"
#include "core/runtime/pools.h"

namespace lumivane::core::segmentation {

struct GzipPieceWriter::Piece {
  std::vector<std::uint8_t> bytes;
  std::uint32_t crc = 0;
  std::uint64_t length = 0;  // bytes taken in
  bool ok = false;
};

namespace {

using Piece = GzipPieceWriter::Piece;

// A raw deflate stream of `in` ended by a sync flush: byte-aligned, not final.
std::shared_ptr<Piece> deflate_piece(std::span<const std::uint8_t> in, int level) {
  auto piece = std::make_shared<Piece>();
  piece->length = in.size();
  piece->crc = static_cast<std::uint32_t>(crc32(0, in.data(), static_cast<uInt>(in.size())));
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return piece;
  piece->bytes.resize(in.size() / 4 + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  std::size_t written = 0;
  for (;;) {
    if (written == piece->bytes.size()) piece->bytes.resize(piece->bytes.size() * 2);
    z.next_out = piece->bytes.data() + written;
    z.avail_out = static_cast<uInt>(piece->bytes.size() - written);
    rc = deflate(&z, Z_SYNC_FLUSH);
    written = piece->bytes.size() - z.avail_out;
    if (rc != Z_OK || (z.avail_in == 0 && z.avail_out > 0)) break;
  }
  deflateEnd(&z);
  piece->bytes.resize(written);
  piece->ok = rc == Z_OK;
  return piece;
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

GzipPieceWriter::GzipPieceWriter(int level, std::uint64_t limit, std::string_view too_large)
    : level_(level),
      limit_(limit),
      too_large_(too_large),
      in_flight_limit_(2 * runtime::usable_cpu_count()) {
  // ID1 ID2 CM FLG, MTIME 0, XFL 0, OS 255 (unknown): zlib would write its build's system.
  out_ = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255};
}

GzipPieceWriter::~GzipPieceWriter() {
  for (auto& piece : pending_) piece.wait();  // they read the caller's bytes
}

std::expected<void, Failure> GzipPieceWriter::add(std::span<const std::uint8_t> bytes) {
  return start(bytes, nullptr);
}

std::expected<void, Failure> GzipPieceWriter::add_copy(std::span<const std::uint8_t> bytes) {
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  return start(*copy, copy);
}

std::expected<void, Failure> GzipPieceWriter::start(
    std::span<const std::uint8_t> bytes, std::shared_ptr<const std::vector<std::uint8_t>> owner) {
  for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    while (pending_.size() >= in_flight_limit_) {
      if (auto taken = take_first(true); !taken) return std::unexpected(taken.error());
    }
    const auto part = bytes.subspan(at, std::min(kPieceBytes, bytes.size() - at));
    auto job = std::make_shared<std::packaged_task<std::shared_ptr<Piece>()>>(
        [part, owner, level = level_] { return deflate_piece(part, level); });
    pending_.push_back(job->get_future());
    if (!runtime::blocking_pool().post([job] { (*job)(); })) (*job)();
  }
  for (;;) {
    auto taken = take_first(false);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return {};
  }
}

std::expected<bool, Failure> GzipPieceWriter::take_first(bool wait) {
  if (pending_.empty()) return false;
  if (!wait && pending_.front().wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return false;
  const std::shared_ptr<Piece> piece = pending_.front().get();
  pending_.pop_front();
  if (!piece->ok)
    return std::unexpected(
        Failure{FailureKind::storage, "Storage error: the volume could not be compressed."});
  crc_ = static_cast<std::uint32_t>(
      crc32_combine(crc_, piece->crc, static_cast<z_off_t>(piece->length)));
  size_ += piece->length;
  if (out_.size() + piece->bytes.size() > limit_)
    return std::unexpected(Failure{FailureKind::too_large, too_large_});
  out_.insert(out_.end(), piece->bytes.begin(), piece->bytes.end());
  return true;
}

std::expected<std::vector<std::uint8_t>, Failure> GzipPieceWriter::finish() {
  while (!pending_.empty()) {
    if (auto taken = take_first(true); !taken) return std::unexpected(taken.error());
  }
  out_.push_back(0x03);  // an empty final block with fixed codes
  out_.push_back(0x00);
  put_le32(out_, crc_);
  put_le32(out_, static_cast<std::uint32_t>(size_));  // ISIZE is the size modulo 2^32
  if (out_.size() > limit_) return std::unexpected(Failure{FailureKind::too_large, too_large_});
  return std::move(out_);
}

}  // namespace lumivane::core::segmentation
