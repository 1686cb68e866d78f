#pragma once

// What the pixel, render and volume tests share: where the fixtures are, small DICOM
// images written in memory, and a library of such images behind the frame source.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pixels/frame_cache.h"
#include "tests/core/dicom/part10_writer.h"
#include "tests/support/files.h"

namespace lumivane::core::pixels::test {

using core::dicom::test::Elements;
using core::dicom::test::tag;
using core::dicom::test::u16;
using core::dicom::test::u32;

using lumivane::testing::read_bytes;

// A grey image of rows × columns with the given pixel module values and pixel bytes.
inline Elements grey_image(std::uint16_t rows, std::uint16_t columns, std::uint16_t allocated,
                           std::uint16_t stored, std::uint16_t representation, std::string pixels) {
  Elements e = core::dicom::test::ct_image();
  e[tag(0x0028, 0x0002)] = {"US", u16(1)};
  e[tag(0x0028, 0x0004)] = {"CS", "MONOCHROME2"};
  e[tag(0x0028, 0x0010)] = {"US", u16(rows)};
  e[tag(0x0028, 0x0011)] = {"US", u16(columns)};
  e[tag(0x0028, 0x0100)] = {"US", u16(allocated)};
  e[tag(0x0028, 0x0101)] = {"US", u16(stored)};
  e[tag(0x0028, 0x0102)] = {"US", u16(stored > 0 ? stored - 1 : 0)};
  e[tag(0x0028, 0x0103)] = {"US", u16(representation)};
  e[tag(0x7FE0, 0x0010)] = {allocated == 8 ? "OB" : "OW", std::move(pixels)};
  return e;
}

// Little-endian 16-bit samples as pixel bytes.
inline std::string words(const std::vector<std::uint16_t>& values) {
  std::string out;
  for (std::uint16_t v : values) out += u16(v);
  return out;
}

// Decoded samples as a vector, to compare with expected bytes.
inline std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> samples) {
  return {samples.begin(), samples.end()};
}

inline std::shared_ptr<const OpenedImage> open_elements(const Elements& e) {
  return open_image(core::dicom::test::part10(e));
}

// A library of images kept in memory: each UID with its record and its file's bytes
// (none for an image without a stored file). Counts the files read.
class MemoryLibrary : public ImageSource {
 public:
  void add(lumivane::dicom::Instance instance, std::optional<std::vector<std::uint8_t>> bytes) {
    const std::string uid = instance.sopUID;
    images_[uid] = {std::move(instance), std::move(bytes)};
  }

  std::optional<lumivane::dicom::Instance> find_instance(std::string_view uid) const override {
    const auto it = images_.find(std::string(uid));
    if (it == images_.end()) return std::nullopt;
    return it->second.instance;
  }
  std::optional<std::filesystem::path> resolve_instance_path(std::string_view uid) const override {
    const auto it = images_.find(std::string(uid));
    if (it == images_.end() || !it->second.bytes) return std::nullopt;
    return std::filesystem::path(std::string(uid));
  }
  std::expected<core::files::ByteBuffer, std::string> read_file(
      const std::filesystem::path& path) const override {
    ++reads;
    const auto it = images_.find(path.string());
    if (it == images_.end() || !it->second.bytes) {
      return std::unexpected("Storage error: No such file or directory");
    }
    return core::files::ByteBuffer::copy_of(*it->second.bytes);
  }

  mutable std::atomic<int> reads{0};

 private:
  struct Image {
    lumivane::dicom::Instance instance;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  std::map<std::string, Image> images_;
};

}  // namespace lumivane::core::pixels::test
