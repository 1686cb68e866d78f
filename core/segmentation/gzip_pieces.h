#pragma once

// A gzip file written piece by piece, for request bodies that are made slab by slab. Each
// piece is a gzip member of its own, compressed by libdeflate on the blocking pool while
// the caller makes the next slab; the members follow one another, as gzip allows, and a
// reader that reads every member reads the whole file.

#include <cstdint>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"

namespace lumivane::core::segmentation {

// libdeflate's level 1: on CT samples it compresses faster than zlib's level 1, for a
// smaller file (resample_bench).
inline constexpr int kRequestDeflateLevel = 1;

class GzipPieceWriter {
 public:
  // Members with no name, comment or extra field, MTIME 0 and operating system 255, of
  // `piece_bytes` each (the last shorter). A file that passes `limit` bytes is refused with
  // `too_large` (kind too_large) as soon as that is seen.
  GzipPieceWriter(int level, std::uint64_t limit, std::string_view too_large,
                  std::size_t piece_bytes = kPieceBytes);
  ~GzipPieceWriter();  // waits for the pieces still being compressed
  GzipPieceWriter(const GzipPieceWriter&) = delete;
  GzipPieceWriter& operator=(const GzipPieceWriter&) = delete;

  // Starts compressing `bytes` in pieces; they must stay as they are until `finish` or the
  // writer's end. Waits while too many pieces are being compressed, or while those and the
  // next could pass the limit (so that a file past it is refused there), and appends those
  // done.
  std::expected<void, Failure> add(std::span<const std::uint8_t> bytes);
  // The same with a copy of `bytes`, for a buffer the caller fills again.
  std::expected<void, Failure> add_copy(std::span<const std::uint8_t> bytes);
  // The whole file, once every piece is in (at least one byte must have been added).
  std::expected<std::vector<std::uint8_t>, Failure> finish();

  // Of 128 KiB to 1 MiB, the fastest on CT samples (resample_bench's gzip_pieces).
  static constexpr std::size_t kPieceBytes = 512 << 10;

  struct Piece;

 private:
  std::expected<void, Failure> start(std::span<const std::uint8_t> bytes,
                                     std::shared_ptr<const std::vector<std::uint8_t>> owner);
  // Appends the first piece, waiting for it when `wait`; false when it was not done.
  std::expected<bool, Failure> take_first(bool wait);

  int level_;
  std::uint64_t limit_;
  std::string too_large_;
  std::size_t piece_bytes_;
  std::size_t in_flight_limit_;
  std::vector<std::uint8_t> out_;
  struct Pending {
    std::future<std::shared_ptr<Piece>> piece;
    std::size_t raw_bytes;  // before compression
  };
  std::deque<Pending> pending_;
  std::uint64_t pending_raw_bytes_ = 0;
};

}  // namespace lumivane::core::segmentation
