#pragma once

// One gzip member written piece by piece, for request bodies that are made slab by slab.
// Each piece is deflated on its own, on the blocking pool while the caller makes the
// next slab, and ends on a byte boundary without the final bit (the way pigz joins its
// blocks); the file ends with an empty final block and the trailer, whose CRC-32 joins
// the pieces'. Every gzip reader reads the result as one ordinary stream.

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

// zlib's fastest level: on CT samples it deflates about three times as fast as level 6,
// for a file a tenth larger (resample_bench).
inline constexpr int kRequestDeflateLevel = 1;

class GzipPieceWriter {
 public:
  // A gzip header with no name, comment or extra field, MTIME 0 and operating system
  // 255. A file that passes `limit` bytes is refused with `too_large` (kind too_large) as
  // soon as that is seen.
  GzipPieceWriter(int level, std::uint64_t limit, std::string_view too_large);
  ~GzipPieceWriter();  // waits for the pieces still deflating
  GzipPieceWriter(const GzipPieceWriter&) = delete;
  GzipPieceWriter& operator=(const GzipPieceWriter&) = delete;

  // Starts deflating `bytes` in pieces of `kPieceBytes` (the last shorter); they must stay
  // as they are until `finish` or the writer's end. Waits while too many pieces are
  // deflating, and appends those done.
  std::expected<void, Failure> add(std::span<const std::uint8_t> bytes);
  // The same with a copy of `bytes`, for a buffer the caller fills again.
  std::expected<void, Failure> add_copy(std::span<const std::uint8_t> bytes);
  // The whole file, once every piece is in.
  std::expected<std::vector<std::uint8_t>, Failure> finish();

  static constexpr std::size_t kPieceBytes = 128 << 10;

  struct Piece;

 private:
  std::expected<void, Failure> start(std::span<const std::uint8_t> bytes,
                                     std::shared_ptr<const std::vector<std::uint8_t>> owner);
  // Appends the first piece, waiting for it when `wait`; false when it was not done.
  std::expected<bool, Failure> take_first(bool wait);

  int level_;
  std::uint64_t limit_;
  std::string too_large_;
  std::size_t in_flight_limit_;
  std::vector<std::uint8_t> out_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;  // bytes taken in
  std::deque<std::future<std::shared_ptr<Piece>>> pending_;
};

}  // namespace lumivane::core::segmentation
