#pragma once

// A gzip file written piece by piece, for request bodies that are made slab by slab. Each
// piece is a gzip member of its own, compressed by ISA-L's igzip; the pieces of what is
// added are compressed together in one loop of a data-parallel pool, and the members
// follow one another, as gzip allows, so that a reader that reads every member reads the
// whole file.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/runtime/data_parallel_pool.h"

namespace lumivane::core::segmentation {

// igzip's level (0 to 3) for the segmentation requests (resample_bench's gzip_pieces).
inline constexpr int kRequestDeflateLevel = 2;

class GzipPieceWriter {
 public:
  // Members with no name, comment or extra field, MTIME 0 and operating system 255, of
  // `piece_bytes` each (the last of each loop shorter), compressed on `pool`. A file that
  // passes `limit` bytes is refused with `too_large` (kind too_large) as soon as that is
  // seen.
  GzipPieceWriter(int level, std::uint64_t limit, std::string_view too_large,
                  runtime::DataParallelPool& pool = runtime::DataParallelPool::shared(),
                  std::size_t piece_bytes = kPieceBytes);
  ~GzipPieceWriter();
  GzipPieceWriter(const GzipPieceWriter&) = delete;
  GzipPieceWriter& operator=(const GzipPieceWriter&) = delete;

  // Compresses what is held and then `bytes`; the caller may change `bytes` after.
  std::expected<void, Failure> add(std::span<const std::uint8_t> bytes);
  // Adds `bytes`, which must stay as they are until `finish`. They are held, and compressed
  // with the bytes held before once those reach `kHeldBytes`, or sooner near the limit
  // (so that a file past it is refused where it passes it).
  std::expected<void, Failure> add_held(std::span<const std::uint8_t> bytes);
  // The whole file, once every piece is in (at least one byte must have been added).
  std::expected<std::vector<std::uint8_t>, Failure> finish();

  // Of 128 KiB to 1 MiB, the fastest on CT samples (resample_bench's gzip_pieces).
  static constexpr std::size_t kPieceBytes = 512 << 10;
  // One loop for every 32 MiB rather than for every slab of a few MiB: a short loop leaves
  // cores idle at its end, and each costs the resampling between them its caches
  // (resample_bench's request).
  static constexpr std::size_t kHeldBytes = 32 << 20;

 private:
  std::expected<void, Failure> compress(std::span<const std::uint8_t> bytes);
  std::expected<void, Failure> compress_held();
  std::size_t piece_count(std::size_t bytes) const {
    return (bytes + piece_bytes_ - 1) / piece_bytes_;
  }

  int level_;
  std::uint64_t limit_;
  std::string too_large_;
  runtime::DataParallelPool& pool_;
  std::size_t piece_bytes_;
  std::span<const std::uint8_t> held_;
  struct Compressors;
  std::unique_ptr<Compressors> compressors_;
  std::vector<std::vector<std::uint8_t>> members_;
  std::uint64_t size_ = 0;  // of the members
};

}  // namespace lumivane::core::segmentation
