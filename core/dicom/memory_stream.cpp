#include "core/dicom/memory_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace lumivane::dicom::detail {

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

std::optional<std::vector<std::uint8_t>> inflate_data_set(std::span<const std::uint8_t> deflated) {
  constexpr std::size_t kMaxInflated = 268'435'456;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  z.next_in = const_cast<Bytef*>(deflated.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(deflated.size(), UINT32_MAX));
  int status = Z_OK;
  while (status == Z_OK) {
    const std::size_t done = out.size();
    if (done >= kMaxInflated) {
      status = Z_BUF_ERROR;
      break;
    }
    // First guess: four times the deflated size (pixel data rarely deflates better).
    const std::size_t first =
        std::max<std::size_t>(65536, 4 * std::min(deflated.size(), kMaxInflated / 4));
    out.resize(std::min(kMaxInflated, done == 0 ? first : 2 * done));
    z.next_out = out.data() + done;
    z.avail_out = static_cast<uInt>(out.size() - done);
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_in == 0) status = Z_STREAM_END;  // cut short
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace lumivane::dicom::detail
