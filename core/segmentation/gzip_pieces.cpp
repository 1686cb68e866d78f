#include "core/segmentation/gzip_pieces.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lumivane::core::segmentation {

namespace {

// A compressor's state, its level's working buffer and the room its members are made in:
// some 1 MB, too much to make for every piece or to put on a stack.
struct Compressor {
  isal_zstream stream;
  std::uint8_t level_buffer[ISAL_DEF_LVL3_DEFAULT];
  std::vector<std::uint8_t> room;
};

#if defined(__x86_64__)
// igzip's AVX2 and AVX-512 code returns with the upper halves of the vector registers in
// use, and until they are cleared the SSE code that the thread runs next (the resampling
// of the next slab) runs at half speed (resample_bench's request).
__attribute__((target("avx"))) void clear_upper_vector_halves() { _mm256_zeroupper(); }
// Asked at the library's load, so the CPU is looked at first.
const bool kHasAvx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
#endif

// The room made for the member of `n` bytes: the samples as they are, and a little more
// for a piece that does not compress.
std::size_t member_room(std::size_t n) { return n + n / 64 + 1024; }

// `in` as one gzip member, of its own size; empty when it could not be made.
std::vector<std::uint8_t> gzip_member(std::span<const std::uint8_t> in, int level,
                                      Compressor& compressor) {
  isal_zstream& s = compressor.stream;
  std::vector<std::uint8_t>& room = compressor.room;
  isal_deflate_init(&s);
  s.level = static_cast<std::uint32_t>(level);
  s.level_buf = compressor.level_buffer;
  s.level_buf_size = sizeof compressor.level_buffer;
  s.gzip_flag = IGZIP_GZIP;  // MTIME 0, no name, operating system 255
  s.end_of_stream = 1;
  s.next_in = const_cast<std::uint8_t*>(in.data());
  s.avail_in = static_cast<std::uint32_t>(in.size());
  if (room.size() < member_room(in.size())) room.resize(member_room(in.size()));
  int result = COMP_OK;
  while (result == COMP_OK && s.internal_state.state != ZSTATE_END) {
    if (s.total_out == room.size()) room.resize(room.size() * 2);
    s.next_out = room.data() + s.total_out;
    s.avail_out = static_cast<std::uint32_t>(room.size() - s.total_out);
    result = isal_deflate(&s);
  }
#if defined(__x86_64__)
  if (kHasAvx) clear_upper_vector_halves();
#endif
  if (result != COMP_OK) return {};
  return {room.begin(), room.begin() + s.total_out};
}

}  // namespace

// The writer's compressors not in use, one made for each piece compressed at once; they
// go with the writer.
struct GzipPieceWriter::Compressors {
  std::mutex mutex;
  std::vector<std::unique_ptr<Compressor>> idle;

  std::unique_ptr<Compressor> take() {
    const std::lock_guard lock(mutex);
    if (idle.empty()) return std::make_unique<Compressor>();
    auto compressor = std::move(idle.back());
    idle.pop_back();
    return compressor;
  }
  void put_back(std::unique_ptr<Compressor> compressor) {
    const std::lock_guard lock(mutex);
    idle.push_back(std::move(compressor));
  }
};

GzipPieceWriter::GzipPieceWriter(int level, std::uint64_t limit, std::string_view too_large,
                                 runtime::DataParallelPool& pool, std::size_t piece_bytes)
    : level_(level),
      limit_(limit),
      too_large_(too_large),
      pool_(pool),
      piece_bytes_(piece_bytes),
      compressors_(std::make_unique<Compressors>()) {}

GzipPieceWriter::~GzipPieceWriter() = default;

std::expected<void, Failure> GzipPieceWriter::add(std::span<const std::uint8_t> bytes) {
  if (auto held = compress_held(); !held) return held;
  return compress(bytes);
}

std::expected<void, Failure> GzipPieceWriter::add_held(std::span<const std::uint8_t> bytes) {
  if (!held_.empty() && held_.data() + held_.size() != bytes.data()) {
    if (auto held = compress_held(); !held) return held;
  }
  held_ = {held_.empty() ? bytes.data() : held_.data(), held_.size() + bytes.size()};
  // The most the held bytes may take compressed: the room of each of their pieces.
  const std::uint64_t most =
      member_room(held_.size()) + (piece_count(held_.size()) - 1) * member_room(0);
  if (held_.size() >= kHeldBytes || size_ + most > limit_) return compress_held();
  return {};
}

std::expected<void, Failure> GzipPieceWriter::compress_held() {
  const auto held = std::exchange(held_, {});
  return held.empty() ? std::expected<void, Failure>() : compress(held);
}

std::expected<void, Failure> GzipPieceWriter::compress(std::span<const std::uint8_t> bytes) {
  const std::size_t first = members_.size();
  const std::size_t count = piece_count(bytes.size());
  members_.resize(first + count);
  pool_.parallel_for(count, [&](std::size_t i) {
    const std::size_t at = i * piece_bytes_;
    auto compressor = compressors_->take();
    members_[first + i] = gzip_member(bytes.subspan(at, std::min(piece_bytes_, bytes.size() - at)),
                                      level_, *compressor);
    compressors_->put_back(std::move(compressor));
  });
  for (std::size_t i = first; i < members_.size(); ++i) {
    if (members_[i].empty())
      return std::unexpected(
          Failure{FailureKind::storage, "Storage error: the volume could not be compressed."});
    size_ += members_[i].size();
  }
  if (size_ > limit_) return std::unexpected(Failure{FailureKind::too_large, too_large_});
  return {};
}

std::expected<std::vector<std::uint8_t>, Failure> GzipPieceWriter::finish() {
  if (auto held = compress_held(); !held) return std::unexpected(held.error());
  std::vector<std::uint8_t> file;
  file.reserve(size_);
  for (auto& member : members_) {
    file.insert(file.end(), member.begin(), member.end());
    std::vector<std::uint8_t>().swap(member);
  }
  return file;
}

}  // namespace lumivane::core::segmentation
