#include "core/segmentation/gzip_pieces.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>

#include "core/runtime/data_parallel_pool.h"
#include "core/runtime/pools.h"

namespace lumivane::core::segmentation {

struct GzipPieceWriter::Piece {
  std::vector<std::uint8_t> bytes;  // one gzip member; empty when it could not be made
};

namespace {

using Piece = GzipPieceWriter::Piece;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// This thread's compressor at `level`, kept for the next piece.
libdeflate_compressor* thread_compressor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
  thread_local int compressor_level = -1;
  if (compressor_level != level) {
    compressor.reset(libdeflate_alloc_compressor(level));
    compressor_level = compressor ? level : -1;
  }
  return compressor.get();
}

std::shared_ptr<Piece> gzip_member(std::span<const std::uint8_t> in, int level) {
  auto piece = std::make_shared<Piece>();
  libdeflate_compressor* c = thread_compressor(level);
  if (!c) return piece;
  piece->bytes.resize(libdeflate_gzip_compress_bound(c, in.size()));
  piece->bytes.resize(
      libdeflate_gzip_compress(c, in.data(), in.size(), piece->bytes.data(), piece->bytes.size()));
  return piece;
}

}  // namespace

GzipPieceWriter::GzipPieceWriter(int level, std::uint64_t limit, std::string_view too_large,
                                 std::size_t piece_bytes)
    : level_(level),
      limit_(limit),
      too_large_(too_large),
      piece_bytes_(piece_bytes),
      in_flight_limit_(2 * runtime::usable_cpu_count()) {}

GzipPieceWriter::~GzipPieceWriter() {
  for (auto& pending : pending_) pending.piece.wait();  // they read the caller's bytes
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
  for (std::size_t at = 0; at < bytes.size(); at += piece_bytes_) {
    const auto part = bytes.subspan(at, std::min(piece_bytes_, bytes.size() - at));
    // A compressed piece is about its raw size at most; near the limit the pieces in
    // flight are taken first, so that the caller learns of a file past it before going on.
    while (pending_.size() >= in_flight_limit_ ||
           (!pending_.empty() && out_.size() + pending_raw_bytes_ + part.size() > limit_)) {
      if (auto taken = take_first(true); !taken) return std::unexpected(taken.error());
    }
    auto job = std::make_shared<std::packaged_task<std::shared_ptr<Piece>()>>(
        [part, owner, level = level_] { return gzip_member(part, level); });
    pending_.push_back({job->get_future(), part.size()});
    pending_raw_bytes_ += part.size();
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
  if (!wait &&
      pending_.front().piece.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return false;
  const std::shared_ptr<Piece> piece = pending_.front().piece.get();
  pending_raw_bytes_ -= pending_.front().raw_bytes;
  pending_.pop_front();
  if (piece->bytes.empty())
    return std::unexpected(
        Failure{FailureKind::storage, "Storage error: the volume could not be compressed."});
  if (out_.size() + piece->bytes.size() > limit_)
    return std::unexpected(Failure{FailureKind::too_large, too_large_});
  out_.insert(out_.end(), piece->bytes.begin(), piece->bytes.end());
  return true;
}

std::expected<std::vector<std::uint8_t>, Failure> GzipPieceWriter::finish() {
  while (!pending_.empty()) {
    if (auto taken = take_first(true); !taken) return std::unexpected(taken.error());
  }
  if (out_.size() > limit_) return std::unexpected(Failure{FailureKind::too_large, too_large_});
  return std::move(out_);
}

}  // namespace lumivane::core::segmentation
