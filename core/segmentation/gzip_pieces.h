#pragma once

// One gzip member written piece by piece, for request bodies that are made slab by slab.
// Each piece is deflated on its own, so the pieces of a slab deflate in parallel, and
// ends on a byte boundary without the final bit (the way pigz joins its blocks); the
// file ends with an empty final block and the trailer, whose CRC-32 joins the pieces'.
// Every gzip reader reads the result as one ordinary stream.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/runtime/data_parallel_pool.h"

namespace lumivane::core::segmentation {

// zlib's fastest level: on CT samples it deflates about four times as fast as level 6,
// and the file is a few per cent larger.
inline constexpr int kRequestDeflateLevel = 1;

class GzipPieceWriter {
 public:
  // A gzip header with no name, comment or extra field, MTIME 0 and operating system
  // 255. A file that passes `limit` bytes is refused with `too_large` (kind too_large) as
  // soon as it does.
  GzipPieceWriter(int level, std::uint64_t limit, std::string_view too_large);

  // Deflates `bytes` in pieces of `kPieceBytes` (the last shorter), together on `pool`, and appends
  // them in order.
  std::expected<void, Failure> add(std::span<const std::uint8_t> bytes,
                                   runtime::DataParallelPool& pool);
  // The whole file; the writer is empty afterwards.
  std::expected<std::vector<std::uint8_t>, Failure> finish();

  static constexpr std::size_t kPieceBytes = 128 << 10;

 private:
  int level_;
  std::uint64_t limit_;
  std::string too_large_;
  std::vector<std::uint8_t> out_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;  // bytes taken in
};

}  // namespace lumivane::core::segmentation
