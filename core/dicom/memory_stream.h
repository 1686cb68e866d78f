#pragma once

// The toolkit's input stream over bytes in memory, and the inflation of a deflated data
// set. Part of the DICOM reader (dicom_reader.cpp); nothing outside core/dicom uses it.
//
// The toolkit reads a stream that can make a factory, one that reopens it at a given
// offset, without loading values longer than the read limit: it skips them and loads
// them from the factory when they are first asked for. Toolkit 3.6.7 otherwise
// allocates a value's declared length before reading it, so a small file that declares
// a 4 GiB value would allocate 4 GiB; skipped, such a value runs past the end and the
// read fails. `MemoryStream` gives the toolkit that kind of stream.

// clang-format off
#include <dcmtk/config/osconfig.h>  // must come first
// clang-format on
#include <dcmtk/dcmdata/dcistrma.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace lumivane::core::dicom::detail {

class MemoryProducer : public DcmProducer {
 public:
  MemoryProducer(std::span<const std::uint8_t> bytes, offile_off_t start);

  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool eos() override { return pos_ >= size(); }
  offile_off_t avail() override { return size() - pos_; }
  offile_off_t read(void* buffer, offile_off_t length) override;
  offile_off_t skip(offile_off_t length) override;
  void putback(offile_off_t count) override;

 private:
  offile_off_t size() const { return static_cast<offile_off_t>(bytes_.size()); }
  std::span<const std::uint8_t> bytes_;
  offile_off_t pos_;
};

// The bytes from `start` on; `bytes` must outlive the stream and every factory it makes
// (the toolkit keeps a factory per value it left unread).
class MemoryStream : public DcmInputStream {
 public:
  MemoryStream(std::span<const std::uint8_t> bytes, offile_off_t start)
      : DcmInputStream(&producer_), producer_(bytes, start), bytes_(bytes), start_(start) {}

  // None behind a compression filter: a position there is not one in the bytes.
  DcmInputStreamFactory* newFactory() const override;

 private:
  MemoryProducer producer_;
  std::span<const std::uint8_t> bytes_;
  offile_off_t start_;
};

// The raw deflate stream of a deflated data set, inflated; none when it does not inflate
// or would exceed the limit of a whole file (256 MiB). The output is allocated once,
// after `before_allocating` (when given) has been told its size and agreed; none when it
// does not. A small stream is inflated in one pass into a scratch buffer of at most
// 8 MiB first; any other is counted first.
std::optional<std::vector<std::uint8_t>> inflate_data_set(
    std::span<const std::uint8_t> deflated,
    const std::function<bool(std::uint64_t)>& before_allocating = {});

}  // namespace lumivane::core::dicom::detail
