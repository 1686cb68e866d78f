/*
 * Builds whole DICOM files in memory: a preamble, a file meta group, then a data set that is
 * deflated, run-length encoded or native. Each builder writes its elements through a Writer in
 * ascending tag order, adds the pixel data last and puts the result behind the bytes of file_head.
 * The transfer syntax given to file_head must match how the data set was written, because a reader
 * picks its decoding from it.
 */
#include "bench/memory/synthetic_dicom.h"

#include <zlib.h>

#include <cstring>
#include <string_view>

namespace lumivane::bench {

namespace {

// Explicit VR little endian elements.
class Writer {
 public:
  void text(std::uint16_t group, std::uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value += (std::string_view(vr) == "UI") ? '\0' : ' ';
    head(group, element, vr);
    u16(static_cast<std::uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  void us(std::uint16_t group, std::uint16_t element, std::uint16_t value) {
    head(group, element, "US");
    u16(2);
    u16(value);
  }
  void ul(std::uint16_t group, std::uint16_t element, std::uint32_t value) {
    head(group, element, "UL");
    u16(4);
    u32(value);
  }
  // OB or OW with a 32-bit length (0xFFFFFFFF: undefined).
  void long_head(std::uint16_t group, std::uint16_t element, const char* vr, std::uint32_t length) {
    head(group, element, vr);
    u16(0);
    u32(length);
  }
  // Items carry no VR even in explicit VR data, so the length follows the tag directly and head is
  // not used.
  void item(std::uint16_t element, std::uint32_t length) {
    u16(0xFFFE);
    u16(element);
    u32(length);
  }
  void u16(std::uint16_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  std::vector<std::uint8_t> out;

 private:
  void head(std::uint16_t group, std::uint16_t element, const char* vr) {
    u16(group);
    u16(element);
    out.push_back(static_cast<std::uint8_t>(vr[0]));
    out.push_back(static_cast<std::uint8_t>(vr[1]));
  }
};

constexpr const char* kCtImage = "1.2.840.10008.5.1.4.1.1.2";

// The meta elements go into a buffer of their own first, because the group length that precedes
// them counts the bytes after itself. This group is explicit VR little endian whatever syntax the
// data set has.
std::vector<std::uint8_t> file_head(const std::string& uid, const char* syntax,
                                    const char* sop_class = kCtImage) {
  Writer meta;
  meta.long_head(0x0002, 0x0001, "OB", 2);
  meta.u16(0x0100);
  meta.text(0x0002, 0x0002, "UI", sop_class);
  meta.text(0x0002, 0x0003, "UI", uid);
  meta.text(0x0002, 0x0010, "UI", syntax);
  meta.text(0x0002, 0x0012, "UI", "1.2.3.4");
  std::vector<std::uint8_t> out(128, 0);
  out.insert(out.end(), {'D', 'I', 'C', 'M'});
  Writer length;
  length.ul(0x0002, 0x0000, static_cast<std::uint32_t>(meta.out.size()));
  out.insert(out.end(), length.out.begin(), length.out.end());
  out.insert(out.end(), meta.out.begin(), meta.out.end());
  return out;
}

// Rows and columns are 16-bit values, so `side` must not exceed 65535.
void image_elements(Writer& w, const std::string& uid, std::uint32_t side) {
  w.text(0x0008, 0x0016, "UI", kCtImage);
  w.text(0x0008, 0x0018, "UI", uid);
  w.text(0x0008, 0x0060, "CS", "CT");
  w.text(0x0020, 0x000D, "UI", uid + ".1");
  w.text(0x0020, 0x000E, "UI", uid + ".2");
  w.us(0x0028, 0x0002, 1);
  w.text(0x0028, 0x0004, "CS", "MONOCHROME2");
  w.us(0x0028, 0x0010, static_cast<std::uint16_t>(side));
  w.us(0x0028, 0x0011, static_cast<std::uint16_t>(side));
  w.us(0x0028, 0x0100, 16);
  w.us(0x0028, 0x0101, 16);
  w.us(0x0028, 0x0102, 15);
  w.us(0x0028, 0x0103, 0);
}

}  // namespace

std::vector<std::uint8_t> deflated_image(const std::string& uid, std::uint32_t side) {
  Writer data;
  image_elements(data, uid, side);
  // Computed in 32 bits, so `side` may be at most 46340 here; 512 gives 524288 bytes.
  const std::uint32_t pixel_bytes = 2 * side * side;
  data.long_head(0x7FE0, 0x0010, "OW", pixel_bytes);
  data.out.resize(data.out.size() + pixel_bytes, 0);

  std::vector<std::uint8_t> out = file_head(uid, "1.2.840.10008.1.2.1.99");
  z_stream z{};
  // Negative window bits select raw deflate, without the zlib header and checksum, as the deflated
  // transfer syntax requires. deflateBound comes after this call so that its bound fits these
  // settings and a single deflate call can finish.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> deflated(deflateBound(&z, data.out.size()));
  z.next_in = data.out.data();
  z.avail_in = static_cast<uInt>(data.out.size());
  z.next_out = deflated.data();
  z.avail_out = static_cast<uInt>(deflated.size());
  deflate(&z, Z_FINISH);
  deflated.resize(z.total_out);
  deflateEnd(&z);
  out.insert(out.end(), deflated.begin(), deflated.end());
  // The pad byte lies after the end of the deflate stream, so inflating stops before it.
  if (out.size() % 2 != 0) out.push_back(0);
  return out;
}

std::vector<std::uint8_t> rle_image(const std::string& uid, std::uint32_t side) {
  // One segment a byte plane; a run of 128 zeros is two bytes.
  std::vector<std::uint8_t> segment;
  for (std::uint64_t left = std::uint64_t{side} * side; left > 0;) {
    const std::uint64_t run = left < 128 ? left : 128;
    // A control byte above 128 repeats the next byte 257 minus control times, so a run of 128
    // gives 129. A last run of 1 gives 256, which wraps to 0 and means one literal byte; the zero
    // after it still decodes correctly.
    segment.push_back(static_cast<std::uint8_t>(257 - run));
    segment.push_back(0);
    left -= run;
  }
  if (segment.size() % 2 != 0) segment.push_back(0);
  Writer data;
  image_elements(data, uid, side);
  data.long_head(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
  data.item(0xE000, 0);  // empty offset table
  const std::uint32_t header = 64;
  data.item(0xE000, static_cast<std::uint32_t>(header + 2 * segment.size()));
  data.u32(2);
  // Offsets count from the start of the 64-byte header. For side 512 a segment is 4096 bytes, so
  // the planes start at 64 and 4160. The count, these two offsets and 13 zeros make up the 16
  // header words.
  data.u32(header);
  data.u32(static_cast<std::uint32_t>(header + segment.size()));
  for (int i = 0; i < 13; ++i) data.u32(0);
  for (int plane = 0; plane < 2; ++plane) {
    data.out.insert(data.out.end(), segment.begin(), segment.end());
  }
  data.item(0xE0DD, 0);

  std::vector<std::uint8_t> out = file_head(uid, "1.2.840.10008.1.2.5");
  out.insert(out.end(), data.out.begin(), data.out.end());
  return out;
}

std::vector<std::uint8_t> series_image(const SeriesImage& image) {
  const bool radiograph = std::string_view(image.modality) != "CT";
  const char* sop_class = radiograph ? "1.2.840.10008.5.1.4.1.1.1.1" : kCtImage;
  const std::string uid = image.series_uid + "." + std::to_string(image.index + 1);
  const std::string pixel = std::to_string(image.pixel_mm);
  Writer w;
  w.text(0x0008, 0x0016, "UI", sop_class);
  w.text(0x0008, 0x0018, "UI", uid);
  w.text(0x0008, 0x0060, "CS", image.modality);
  w.text(0x0020, 0x000D, "UI", image.series_uid + ".0");
  w.text(0x0020, 0x000E, "UI", image.series_uid);
  w.text(0x0020, 0x0013, "IS", std::to_string(image.index + 1));
  // Images step along z, the normal of the row and column directions written next: index 4 with
  // 2.5 mm steps gives z = 10.000000.
  w.text(0x0020, 0x0032, "DS", "0\\0\\" + std::to_string(image.step_mm * image.index));
  w.text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
  w.text(0x0020, 0x0052, "UI", image.series_uid + ".9");
  w.us(0x0028, 0x0002, 1);
  w.text(0x0028, 0x0004, "CS", "MONOCHROME2");
  w.us(0x0028, 0x0010, image.rows);
  w.us(0x0028, 0x0011, image.columns);
  w.text(0x0028, 0x0030, "DS", pixel + "\\" + pixel);
  w.us(0x0028, 0x0100, 16);
  w.us(0x0028, 0x0101, 16);
  w.us(0x0028, 0x0102, 15);
  w.us(0x0028, 0x0103, 0);
  const std::uint32_t pixel_bytes = 2u * image.rows * image.columns;
  w.long_head(0x7FE0, 0x0010, "OW", pixel_bytes);
  for (std::uint32_t r = 0; r < image.rows; ++r)
    for (std::uint32_t c = 0; c < image.columns; ++c) w.u16(static_cast<std::uint16_t>(c % 4096));
  std::vector<std::uint8_t> out = file_head(uid, "1.2.840.10008.1.2.1", sop_class);
  out.insert(out.end(), w.out.begin(), w.out.end());
  return out;
}

}  // namespace lumivane::bench
