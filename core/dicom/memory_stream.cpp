#include "core/dicom/memory_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace lumivane::core::dicom::detail {

MemoryProducer::MemoryProducer(std::span<const std::uint8_t> bytes, offile_off_t start)
    : bytes_(bytes), pos_(std::min<offile_off_t>(start, size())) {}

offile_off_t MemoryProducer::read(void* buffer, offile_off_t length) {
  const offile_off_t n = std::min(std::max<offile_off_t>(length, 0), avail());
  if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
  pos_ += n;
  return n;
}

offile_off_t MemoryProducer::skip(offile_off_t length) {
  const offile_off_t n = std::min(std::max<offile_off_t>(length, 0), avail());
  pos_ += n;
  return n;
}

void MemoryProducer::putback(offile_off_t count) {
  pos_ -= std::min(std::max<offile_off_t>(count, 0), pos_);
}

namespace {

class MemoryStreamFactory : public DcmInputStreamFactory {
 public:
  MemoryStreamFactory(std::span<const std::uint8_t> bytes, offile_off_t start)
      : bytes_(bytes), start_(start) {}

  DcmInputStream* create() const override { return new MemoryStream(bytes_, start_); }
  DcmInputStreamFactory* clone() const override { return new MemoryStreamFactory(*this); }
  DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

 private:
  std::span<const std::uint8_t> bytes_;
  offile_off_t start_;
};

}  // namespace

DcmInputStreamFactory* MemoryStream::newFactory() const {
  if (currentProducer() != &producer_) return nullptr;
  return new MemoryStreamFactory(bytes_, start_ + tell());
}

namespace {

constexpr std::size_t kMaxInflated = 268'435'456;

// Runs the raw deflate stream through `out` (of `out_size` bytes, reused when `reuse`, as
// a counting pass does) and answers the inflated length; none when the stream does not
// inflate or passes the limit. A stream cut short counts as ended.
std::optional<std::size_t> run_inflate(std::span<const std::uint8_t> deflated, std::uint8_t* out,
                                       std::size_t out_size, bool reuse) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(deflated.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(deflated.size(), UINT32_MAX));
  std::size_t total = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    if (!reuse && total == out_size) {
      // The output is full: the stream must end here.
      std::uint8_t probe;
      z.next_out = &probe;
      z.avail_out = 1;
      status = inflate(&z, Z_NO_FLUSH);
      if (z.avail_out == 0)
        status = Z_BUF_ERROR;  // more than counted
      else if (status == Z_BUF_ERROR && z.avail_in == 0)
        status = Z_STREAM_END;
      break;
    }
    z.next_out = reuse ? out : out + total;
    z.avail_out = static_cast<uInt>(reuse ? out_size : out_size - total);
    const uInt before = z.avail_out;
    status = inflate(&z, Z_NO_FLUSH);
    total += before - z.avail_out;
    if (total > kMaxInflated) status = Z_BUF_ERROR;
    if (status == Z_BUF_ERROR && z.avail_in == 0) status = Z_STREAM_END;  // cut short
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return total;
}

// The most a data set may take in one pass of libdeflate's whole-buffer inflation: a few
// single images (a 1024 x 1024 slice of 16-bit samples is 2 MiB). Larger ones are
// counted first, so that nothing near the whole-file limit is taken on a guess.
constexpr std::size_t kMaxOnePass = 8u << 20;

// One pass of libdeflate into a buffer four times the deflated size (CT and MR deflate
// by two to three), at most `kMaxOnePass`; none when the stream needs more room, is cut
// short, or does not inflate, which the counting pass then settles.
std::optional<std::vector<std::uint8_t>> inflate_in_one_pass(
    std::span<const std::uint8_t> deflated,
    const std::function<bool(std::uint64_t)>& before_allocating) {
  if (deflated.size() > kMaxOnePass / 4) return std::nullopt;
  const std::size_t room = std::max<std::size_t>(deflated.size() * 4, 65536);
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!inflater) return std::nullopt;
  auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(room);
  std::size_t size = 0;
  if (libdeflate_deflate_decompress(inflater.get(), deflated.data(), deflated.size(), scratch.get(),
                                    room, &size) != LIBDEFLATE_SUCCESS)
    return std::nullopt;
  if (before_allocating && !before_allocating(size)) return std::nullopt;
  return std::vector<std::uint8_t>(scratch.get(), scratch.get() + size);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> inflate_data_set(
    std::span<const std::uint8_t> deflated,
    const std::function<bool(std::uint64_t)>& before_allocating) {
  // A refusal of the gate stands: asking again after counting would ask the same.
  bool refused = false;
  auto gate = [&](std::uint64_t size) {
    refused = before_allocating && !before_allocating(size);
    return !refused;
  };
  if (auto inflated = inflate_in_one_pass(deflated, gate)) return inflated;
  if (refused) return std::nullopt;
  // Counted first through a small buffer, so that the one allocation is exact and can be
  // reserved before it is made.
  std::vector<std::uint8_t> scratch(65536);
  const auto size = run_inflate(deflated, scratch.data(), scratch.size(), true);
  if (!size) return std::nullopt;
  scratch = {};
  if (before_allocating && !before_allocating(*size)) return std::nullopt;
  std::vector<std::uint8_t> out(*size);
  const auto written = run_inflate(deflated, out.data(), out.size(), false);
  if (!written || *written != *size) return std::nullopt;
  return out;
}

}  // namespace lumivane::core::dicom::detail
