#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/files/little_endian.h"
#include "core/pixels/decoded_frame.h"
#include "core/pixels/frame_cache.h"
#include "tests/core/pixels/pixel_fixtures.h"

namespace lumivane::core::pixels {
namespace {

using namespace test;

const std::string kTestFiles = LUMIVANE_PYDICOM_DATA "/test_files";
const std::string kFixtures = LUMIVANE_PIXEL_FIXTURES;

DecodedFrame decode_path(const std::string& path, std::uint32_t index = 0) {
  auto image = open_image(read_bytes(path));
  EXPECT_TRUE(image) << path;
  if (!image) return {};
  auto frame = decode_frame_pixels(*image->file, index);
  EXPECT_TRUE(frame) << path << ": " << frame.error();
  return frame ? std::move(*frame) : DecodedFrame{};
}

std::expected<DecodedFrame, std::string> decode_elements(const Elements& e) {
  auto image = open_elements(e);
  EXPECT_TRUE(image);
  return decode_frame_pixels(*image->file, 0);
}

// The RGB bytes of a binary PPM file (P6, maximum 255).
std::vector<std::uint8_t> ppm_pixels(const std::string& path, std::uint32_t& width,
                                     std::uint32_t& height) {
  const std::vector<std::uint8_t> bytes = read_bytes(path);
  std::string header;
  std::size_t pos = 0;
  int fields = 0;
  unsigned values[3] = {};
  while (fields < 4 && pos < bytes.size()) {
    while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
    std::string token;
    while (pos < bytes.size() && !std::isspace(bytes[pos])) token += char(bytes[pos++]);
    if (fields > 0) values[fields - 1] = unsigned(std::stoul(token));
    ++fields;
  }
  ++pos;  // the one white space byte after the maximum
  width = values[0];
  height = values[1];
  return {bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end()};
}

// ---- lossless decoding -------------------------------------------------------------------

struct Twin {
  std::string reference;
  std::string twin;
};

class LosslessTwins : public ::testing::TestWithParam<Twin> {};

// Every lossless encoding decodes to exactly the samples of the uncompressed file.
TEST_P(LosslessTwins, DecodeToTheUncompressedSamples) {
  const DecodedFrame expected = decode_path(GetParam().reference);
  const DecodedFrame actual = decode_path(GetParam().twin);
  ASSERT_FALSE(expected.samples.empty());
  EXPECT_EQ(actual.kind, expected.kind);
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  EXPECT_EQ(actual.samples, expected.samples);
  EXPECT_EQ(actual.minValue, expected.minValue);
  EXPECT_EQ(actual.maxValue, expected.maxValue);
  EXPECT_EQ(actual.rescaleSlope, expected.rescaleSlope);
  EXPECT_EQ(actual.rescaleIntercept, expected.rescaleIntercept);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LosslessTwins,
    ::testing::Values(Twin{kTestFiles + "/MR_small.dcm", kTestFiles + "/MR_small_RLE.dcm"},
                      Twin{kTestFiles + "/MR_small.dcm",
                           kTestFiles + "/MR_small_jpeg_ls_lossless.dcm"},
                      Twin{kTestFiles + "/MR_small.dcm", kTestFiles + "/MR_small_jp2klossless.dcm"},
                      Twin{kTestFiles + "/MR_small.dcm", kTestFiles + "/MR_small_bigendian.dcm"},
                      Twin{kTestFiles + "/MR_small.dcm", kTestFiles + "/MR_small_implicit.dcm"},
                      Twin{kTestFiles + "/CT_small.dcm", kFixtures + "/ct_jpeg_ls.dcm"},
                      Twin{kTestFiles + "/CT_small.dcm", kFixtures + "/ct_rle.dcm"},
                      Twin{kTestFiles + "/CT_small.dcm", kFixtures + "/ct_jpeg_lossless.dcm"},
                      Twin{kTestFiles + "/CT_small.dcm", kFixtures + "/ct_j2k.dcm"},
                      Twin{kTestFiles + "/CT_small.dcm", kFixtures + "/ct_big_endian.dcm"},
                      Twin{kTestFiles + "/CT_small.dcm", kFixtures + "/ct_deflate.dcm"}));

// Lossy encodings decode within 1 of what the toolkits' own tools decode them to.
TEST(LossyDecoding, StaysWithinOneOfTheToolsDecoding) {
  for (const char* name : {"ct_jpeg_extended", "mr_jpeg_ls_near", "ct_j2k_lossy"}) {
    SCOPED_TRACE(name);
    const DecodedFrame expected = decode_path(kFixtures + "/" + name + ".raw.dcm");
    const DecodedFrame actual = decode_path(kFixtures + "/" + name + ".dcm");
    ASSERT_EQ(actual.kind, expected.kind);
    ASSERT_EQ(actual.samples.size(), expected.samples.size());
    ASSERT_FALSE(expected.samples.empty());
    double worst = 0;
    for (std::uint32_t y = 0; y < expected.height; ++y) {
      for (std::uint32_t x = 0; x < expected.width; ++x) {
        worst = std::max(
            worst, std::abs(sample_frame_pixel(actual, x, y) - sample_frame_pixel(expected, x, y)));
      }
    }
    EXPECT_LE(worst, 1.0);
  }
}

// ---- colour ---------------------------------------------------------------------------------

// Colour frames of every colour model become the RGB that dcmj2pnm makes of them.
TEST(ColourDecoding, MatchesTheToolkitsPicture) {
  struct File {
    std::string path;
    std::string name;
    std::uint32_t index = 0;
  };
  const std::vector<File> files = {
      {kTestFiles + "/SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_jpeg_dcmtk"},            // YBR_FULL, baseline
      {kTestFiles + "/SC_rgb_dcmtk_+eb+cy+s2.dcm", "SC_rgb_dcmtk_+eb+cy+s2"},  // YBR_FULL_422
      {kTestFiles + "/SC_jpeg_no_color_transform.dcm", "SC_jpeg_no_color_transform"},  // RGB
      {kTestFiles + "/SC_ybr_full_422_uncompressed.dcm", "SC_ybr_full_422_uncompressed"},
      {kTestFiles + "/SC_rgb_jpeg_gdcm.dcm", "SC_rgb_jpeg_gdcm"},  // JPEG lossless RGB
      {kTestFiles + "/SC_rgb_rle.dcm", "SC_rgb_rle"},
      {kTestFiles + "/SC_rgb_rle_2frame.dcm", "SC_rgb_rle_2frame.2", 1},
      {kTestFiles + "/SC_rgb_rle_16bit.dcm", "SC_rgb_rle_16bit"},  // 16-bit RGB to 8 bits
      {kTestFiles + "/GDCMJ2K_TextGBR.dcm", "GDCMJ2K_TextGBR"},    // JPEG 2000, YBR_RCT
      {kFixtures + "/rgb_big_endian.dcm", "rgb_big_endian"},
      {kFixtures + "/rgb_planar.dcm", "rgb_planar"},
      {kFixtures + "/palette.dcm", "palette"},
  };
  for (const auto& [path, name, index] : files) {
    SCOPED_TRACE(name);
    const DecodedFrame frame = decode_path(path, index);
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint8_t> expected =
        ppm_pixels(kFixtures + "/" + name + ".ppm", width, height);
    EXPECT_EQ(frame.kind, SampleKind::Rgb8);
    EXPECT_EQ(frame.width, width);
    EXPECT_EQ(frame.height, height);
    EXPECT_EQ(bytes_of(frame.samples), expected);
    EXPECT_EQ(frame.rescaleSlope, 1.0);
    EXPECT_EQ(frame.rescaleIntercept, 0.0);
    EXPECT_EQ(frame.minValue, 0.0f);
    EXPECT_EQ(frame.maxValue, 255.0f);
    EXPECT_FALSE(frame.monochrome1);
  }
}

// A data set in another encoding than its compressed syntax names (implicit VR under JPEG
// Baseline) is read in the encoding it shows and decodes to pydicom's picture of it.
TEST(ColourDecoding, ImplicitVrUnderACompressedSyntaxMatchesPydicom) {
  const DecodedFrame frame = decode_path(kTestFiles + "/SC_rgb_jpeg.dcm");
  std::uint32_t width = 0, height = 0;
  const std::vector<std::uint8_t> expected =
      ppm_pixels(kFixtures + "/pydicom.SC_rgb_jpeg.ppm", width, height);
  EXPECT_EQ(frame.kind, SampleKind::Rgb8);
  EXPECT_EQ(frame.width, width);
  EXPECT_EQ(frame.height, height);
  EXPECT_EQ(bytes_of(frame.samples), expected);
}

// A JPEG 2000 fragment that holds the bytes of a sequence delimiter (FFFE,E0DD), pydicom's
// JPEG2000.dcm with four bytes of its codestream's SIZ marker overwritten by them: the
// fragment is read whole, past those bytes, and with the four zeros put back decodes to
// pydicom's samples of JPEG2000.dcm; as shipped, its SIZ names an image of 3,722,445,056 columns,
// which fails as a damaged stream, as it does for pydicom (through Pillow) and GDCM.
TEST(DamagedFrames, AFragmentHoldingADelimitersBytesIsReadWhole) {
  std::vector<std::uint8_t> bytes =
      read_bytes(kTestFiles + "/JPEG2000-embedded-sequence-delimiter.dcm");
  auto shipped = open_image(bytes);
  ASSERT_TRUE(shipped);
  const auto damaged = decode_frame_pixels(*shipped->file, 0);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("This image could not be decoded: ")) << damaged.error();

  const std::uint8_t siz[] = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0xFE, 0xFF, 0xDD, 0xE0};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(siz), std::end(siz));
  ASSERT_NE(at, bytes.end());
  std::fill(at + 6, at + 10, std::uint8_t{0});
  auto mended = open_image(bytes);
  ASSERT_TRUE(mended);
  const auto frame = decode_frame_pixels(*mended->file, 0);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->kind, SampleKind::I16);
  EXPECT_EQ(frame->width, 256u);
  EXPECT_EQ(frame->height, 1024u);
  EXPECT_EQ(bytes_of(frame->samples), read_bytes(kFixtures + "/pydicom.JPEG2000.raw"));
}

// The planar and palette fixtures hold known colours, so they are checked directly too.
TEST(ColourDecoding, PlanarAndPaletteGiveTheirKnownColours) {
  const DecodedFrame planar = decode_path(kFixtures + "/rgb_planar.dcm");
  ASSERT_EQ(planar.samples.size(), 45u);
  for (std::size_t i = 0; i < 15; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(planar.samples[3 * i + c], (40 * c + 17 * i + 3) % 256) << i << " " << c;
    }
  }
  const DecodedFrame palette = decode_path(kFixtures + "/palette.dcm");
  const std::uint8_t indices[] = {0, 1, 2, 3, 255, 128, 64, 7};
  ASSERT_EQ(palette.samples.size(), 24u);
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned k = indices[i];
    EXPECT_EQ(palette.samples[3 * i], (k * 257) >> 8);
    EXPECT_EQ(palette.samples[3 * i + 1], (65535 - k * 257) >> 8);
    EXPECT_EQ(palette.samples[3 * i + 2], ((k * 4099) % 65536) >> 8);
  }
}

// ---- multi-frame files ------------------------------------------------------------------

// A multi-frame JPEG file whose frames span several fragments, behind an empty offset
// table: each frame is found by its own fragments, in whatever order frames are asked for.
TEST(MultiFrameDecoding, FindsEachFramesFragmentsWithoutAnOffsetTable) {
  for (const std::string name : {"multi_grey", "multi_rgb"}) {
    SCOPED_TRACE(name);
    auto native = open_image(read_bytes(kFixtures + "/" + name + ".dcm"));
    auto jpeg = open_image(read_bytes(kFixtures + "/" + name + "_jpeg.dcm"));
    ASSERT_TRUE(native && jpeg);
    for (std::uint32_t index : {1u, 0u, 2u, 1u}) {
      SCOPED_TRACE(index);
      auto expected = decode_frame_pixels(*native->file, index);
      auto actual = decode_frame_pixels(*jpeg->file, index);
      ASSERT_TRUE(expected) << expected.error();
      ASSERT_TRUE(actual) << actual.error();
      EXPECT_EQ(actual->kind, expected->kind);
      EXPECT_EQ(actual->samples, expected->samples);
    }
    auto first = decode_frame_pixels(*native->file, 0);
    auto second = decode_frame_pixels(*native->file, 1);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->samples, second->samples);  // the frames can be told apart
  }
}

// Offset tables whose entries all lie a few bytes past their fragments: each frame is
// found from the fragments instead, one a frame or by the JPEG markers, and is the frame
// that the toolkit's own tool makes of the file as it was written.
TEST(MultiFrameDecoding, FindsEachFrameWhenTheOffsetTableIsOff) {
  auto native = open_image(read_bytes(kFixtures + "/multi_grey.dcm"));
  auto grey = open_image(read_bytes(kFixtures + "/multi_grey_jpeg_table_off.dcm"));
  auto rgb = open_image(read_bytes(kFixtures + "/multi_rgb_baseline_table_off.dcm"));
  ASSERT_TRUE(native && grey && rgb);
  for (std::uint32_t index : {2u, 0u, 1u}) {
    SCOPED_TRACE(index);
    auto expected = decode_frame_pixels(*native->file, index);
    auto actual = decode_frame_pixels(*grey->file, index);
    ASSERT_TRUE(expected) << expected.error();
    ASSERT_TRUE(actual) << actual.error();
    EXPECT_EQ(actual->samples, expected->samples);

    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint8_t> picture = ppm_pixels(
        kFixtures + "/multi_rgb_baseline." + std::to_string(index + 1) + ".ppm", width, height);
    auto colour = decode_frame_pixels(*rgb->file, index);
    ASSERT_TRUE(colour) << colour.error();
    EXPECT_EQ(colour->width, width);
    EXPECT_EQ(colour->height, height);
    EXPECT_EQ(bytes_of(colour->samples), picture);
  }
}

// ---- the bit rules ----------------------------------------------------------------------

// An 8-bit stream in an image of 16 bits allocated gives 16-bit samples of the same
// values, whichever codec holds it.
TEST(GreyDecoding, WidensAStreamOfLowerPrecision) {
  const DecodedFrame reference = decode_path(kFixtures + "/grey8.dcm");
  ASSERT_EQ(reference.kind, SampleKind::U8);
  for (const char* name : {"jpeg_lossless", "jpeg_ls", "j2k"}) {
    SCOPED_TRACE(name);
    const DecodedFrame frame = decode_path(kFixtures + "/grey8_in16_" + name + ".dcm");
    ASSERT_EQ(frame.kind, SampleKind::U16);
    ASSERT_EQ(frame.samples.size(), 2 * reference.samples.size());
    for (std::size_t i = 0; i < reference.samples.size(); ++i) {
      ASSERT_EQ(core::files::get_u16(frame.samples.data() + 2 * i), reference.samples[i]) << i;
    }
    EXPECT_EQ(frame.minValue, reference.minValue);
    EXPECT_EQ(frame.maxValue, reference.maxValue);
  }
}

TEST(GreyDecoding, KeepsBitsStoredBySampleKind) {
  struct Case {
    std::uint16_t allocated, stored, representation;
    std::string pixels;  // two samples
    SampleKind kind;
    double first, second;
  };
  const std::vector<Case> cases = {
      {16, 12, 1, words({0x0FFF, 0x0800}), SampleKind::I16, -1, -2048},  // sign from bit 11
      {16, 12, 0, words({0xFFFF, 0x1234}), SampleKind::U16, 0x0FFF, 0x0234},
      {16, 16, 1, words({0x8000, 0x7FFF}), SampleKind::I16, -32768, 32767},
      {16, 0, 0, words({0x0003, 0x0002}), SampleKind::U16, 1, 0},       // a stored 0 counts as 1
      {16, 20, 0, words({0xFFFF, 0x0001}), SampleKind::U16, 65535, 1},  // limited to 16
      {8, 7, 0, std::string("\xFF\x80"), SampleKind::U8, 0x7F, 0},
      {8, 8, 1, std::string("\xFF\x01"), SampleKind::U8, 255, 1},  // representation ignored
      {32, 32, 1, u32(0xFFFFFFFE) + u32(16777217), SampleKind::F32, -2, 16777216},
      {32, 32, 0, u32(0xFFFFFFFF) + u32(7), SampleKind::F32, 4294967296.0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.allocated << "/" << c.stored << "/" << c.representation);
    auto frame =
        decode_elements(grey_image(1, 2, c.allocated, c.stored, c.representation, c.pixels));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->kind, c.kind);
    EXPECT_EQ(frame->samples.size(), 2u * bytes_per_pixel(c.kind));
    EXPECT_EQ(sample_frame_pixel(*frame, 0, 0), c.first);
    EXPECT_EQ(sample_frame_pixel(*frame, 1, 0), c.second);
    EXPECT_EQ(frame->minValue, float(std::min(c.first, c.second)));
    EXPECT_EQ(frame->maxValue, float(std::max(c.first, c.second)));
  }
}

TEST(GreyDecoding, RefusesWhatItCannotKeep) {
  struct Unkept {
    std::uint16_t rows, columns, allocated;
    std::string pixels;
    std::string text;
  };
  // Packed single bits: 64 of them in 8 bytes, and 9 in 2, the last byte part filled.
  const Unkept unkept[] = {
      {2, 2, 12, std::string(6, '\0'), "12-bit samples are not supported."},
      {8, 8, 1, std::string(8, '\x55'), "1-bit samples are not supported."},
      {3, 3, 1, std::string(2, '\x55'), "1-bit samples are not supported."},
  };
  for (const Unkept& c : unkept) {
    auto refused =
        decode_elements(grey_image(c.rows, c.columns, c.allocated, c.allocated, 0, c.pixels));
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error(), "This image could not be decoded: " + c.text);
  }
  // Three of four samples: the pixel data ends inside the frame.
  auto short_data = decode_elements(grey_image(2, 2, 16, 16, 0, words({1, 2, 3})));
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error(), "This image could not be decoded: pixel data is too short.");
  Elements no_pixels = grey_image(2, 2, 16, 16, 0, words({1, 2, 3, 4}));
  no_pixels.erase(tag(0x7FE0, 0x0010));
  auto none = decode_elements(no_pixels);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("This image could not be decoded: ")) << none.error();
}

TEST(GreyDecoding, SurplusBytesAreDropped) {
  auto frame = decode_elements(grey_image(1, 2, 16, 16, 0, words({5, 6, 7, 8})));
  ASSERT_TRUE(frame);
  EXPECT_EQ(bytes_of(frame->samples), (std::vector<std::uint8_t>{5, 0, 6, 0}));
  EXPECT_TRUE(std::isnan(sample_frame_pixel(*frame, 2, 0)));  // outside the frame
  EXPECT_TRUE(std::isnan(sample_frame_pixel(*frame, 0, 1)));
}

// ---- rescale and window -----------------------------------------------------------------

TEST(FrameValues, ReadRescaleAndWindowFromTheFile) {
  struct Case {
    std::optional<std::string> slope, intercept, center, width;
    double want_slope, want_intercept, want_center, want_width;  // NaN: absent
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, 0, nan, nan},
      {"0", "-1024", "40", "400", 1, -1024, 40, 400},  // a stored slope 0 reads as 1
      {"2.5\\3", " 7 ", " 40 \\ 50", "350\\1500", 2.5, 7, 40, 350},
      {"abc", "", "Infinity", "1e999", 1, 0, nan, nan},  // not finite: absent
  };
  for (const Case& c : cases) {
    Elements e = grey_image(1, 1, 16, 16, 0, words({9}));
    if (c.slope) e[tag(0x0028, 0x1053)] = {"DS", *c.slope};
    if (c.intercept) e[tag(0x0028, 0x1052)] = {"DS", *c.intercept};
    if (c.center) e[tag(0x0028, 0x1050)] = {"DS", *c.center};
    if (c.width) e[tag(0x0028, 0x1051)] = {"DS", *c.width};
    auto frame = decode_elements(e);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->rescaleSlope, c.want_slope);
    EXPECT_EQ(frame->rescaleIntercept, c.want_intercept);
    auto same = [](double a, double b) { return std::isnan(b) ? std::isnan(a) : a == b; };
    EXPECT_TRUE(same(frame->windowCenter, c.want_center)) << frame->windowCenter;
    EXPECT_TRUE(same(frame->windowWidth, c.want_width)) << frame->windowWidth;
  }
}

TEST(FrameValues, ConvertToModalityValuesInSinglePrecision) {
  DecodedFrame frame;
  frame.kind = SampleKind::I16;
  // -1, 16 and a partial sample
  frame.samples =
      core::files::ByteBuffer::copy_of(std::vector<std::uint8_t>{0xFF, 0xFF, 0x10, 0x00, 0x00});
  frame.rescaleSlope = 0.1;
  frame.rescaleIntercept = -1024;
  const std::vector<float> values = convert_samples_to_f32(frame);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], -1.0f * 0.1f - 1024.0f);
  EXPECT_EQ(values[1], 16.0f * 0.1f - 1024.0f);

  frame.kind = SampleKind::Rgb8;
  frame.samples = core::files::ByteBuffer::copy_of(std::vector<std::uint8_t>{200, 1, 2, 7, 8, 9});
  EXPECT_EQ(convert_samples_to_f32(frame), (std::vector<float>{200, 7}));  // red, no rescale
}

// ---- the frame body --------------------------------------------------------------------------

double f64_at(const core::files::ByteBuffer& body, std::size_t at) {
  return core::files::get_f64(body.data() + at);
}
float f32_at(const core::files::ByteBuffer& body, std::size_t at) {
  return core::files::get_f32(body.data() + at);
}

TEST(FrameBody, CarriesTheHeaderAndTheSamples) {
  Elements e = grey_image(512, 512, 16, 12, 0, std::string(2 * 512 * 512, '\0'));
  e[tag(0x0028, 0x0004)] = {"CS", "MONOCHROME1"};
  e[tag(0x0028, 0x1053)] = {"DS", "0"};
  e[tag(0x7FE0, 0x0010)].bytes[2] = 0x34;  // pixel (1, 0) = 0x1234 before masking
  e[tag(0x7FE0, 0x0010)].bytes[3] = 0x12;
  auto frame = decode_elements(e);
  ASSERT_TRUE(frame);
  const core::files::ByteBuffer body = encode_frame_response(*frame);
  ASSERT_EQ(body.size(), 64u + 524'288u);
  EXPECT_EQ(std::string(body.begin(), body.begin() + 4), "LVF1");
  EXPECT_EQ(core::files::get_u32(body.data() + 4), 512u);
  EXPECT_EQ(core::files::get_u32(body.data() + 8), 512u);
  EXPECT_EQ(body[12], 1);  // U16
  EXPECT_EQ(body[13], 1);  // MONOCHROME1
  EXPECT_EQ(core::files::get_u16(body.data() + 14), 0);
  EXPECT_EQ(f64_at(body, 16), 1.0);
  EXPECT_EQ(f64_at(body, 24), 0.0);
  EXPECT_TRUE(std::isnan(f64_at(body, 32)));
  EXPECT_TRUE(std::isnan(f64_at(body, 40)));
  EXPECT_EQ(f32_at(body, 48), 0.0f);
  EXPECT_EQ(f32_at(body, 52), float(0x0234));
  for (std::size_t i = 56; i < 64; ++i) EXPECT_EQ(body[i], 0);
  EXPECT_EQ(core::files::get_u16(body.data() + 66), 0x0234);

  const DecodedFrame rgb = decode_path(kTestFiles + "/SC_rgb_rle.dcm");
  const core::files::ByteBuffer rgb_body = encode_frame_response(rgb);
  EXPECT_EQ(rgb_body.size(), 64u + 3u * 100 * 100);
  EXPECT_EQ(rgb_body[12], 3);
  EXPECT_EQ(rgb_body[13], 0);
  EXPECT_EQ(f64_at(rgb_body, 16), 1.0);
  EXPECT_EQ(f64_at(rgb_body, 24), 0.0);
  EXPECT_EQ(f32_at(rgb_body, 48), 0.0f);
  EXPECT_EQ(f32_at(rgb_body, 52), 255.0f);
}

// ---- damaged frames -----------------------------------------------------------------------

// Streams that lie about their image, or are spoiled, fail with the decoding text; none
// crashes or writes past its frame (the sanitizer build runs these too). An RLE stream
// carries no size of its own to check: a frame declared smaller decodes what fits.
TEST(DamagedFrames, FailWithTheDecodingText) {
  {
    auto image = open_image(read_bytes(kFixtures + "/mismatch_rle.dcm"));
    ASSERT_TRUE(image);
    auto frame = decode_frame_pixels(*image->file, 0);
    if (!frame) {
      EXPECT_TRUE(frame.error().starts_with("This image could not be decoded: "));
    }
  }
  for (const char* name :
       {"mismatch_jpeg_ls", "mismatch_j2k", "mismatch_jpeg_lossless", "mismatch_native"}) {
    SCOPED_TRACE(name);
    auto image = open_image(read_bytes(kFixtures + "/" + std::string(name) + ".dcm"));
    ASSERT_TRUE(image);
    auto frame = decode_frame_pixels(*image->file, 0);
    ASSERT_FALSE(frame);
    EXPECT_TRUE(frame.error().starts_with("This image could not be decoded: ")) << frame.error();
  }
  {
    // A stream of another size than its image (larger or smaller), or of deeper samples,
    // is refused before it is decoded, in the same words by every codec.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mismatch_jpeg_lossless", "the JPEG stream's size does not match the image's."},
        {"mismatch_rows_jpeg_lossless", "the JPEG stream's size does not match the image's."},
        {"mismatch_columns_jpeg_lossless", "the JPEG stream's size does not match the image's."},
        {"mismatch_depth_jpeg_lossless",
         "the JPEG stream's sample depth does not match the image's."},
        {"mismatch_jpeg_ls", "the JPEG-LS stream's size does not match the image's."},
        {"mismatch_j2k", "the JPEG 2000 stream's size does not match the image's."},
    };
    for (const auto& [name, text] : cases) {
      SCOPED_TRACE(name);
      auto image = open_image(read_bytes(kFixtures + "/" + name + ".dcm"));
      ASSERT_TRUE(image);
      auto frame = decode_frame_pixels(*image->file, 0);
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error(), "This image could not be decoded: " + text);
    }
  }
  {
    // A JPEG stream whose frame header is gone (its marker made a comment's).
    std::vector<std::uint8_t> bytes = read_bytes(kFixtures + "/ct_jpeg_lossless.dcm");
    const std::uint8_t sof3[] = {0xFF, 0xC3};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(sof3), std::end(sof3));
    ASSERT_NE(at, bytes.end());
    at[1] = 0xFE;
    auto image = open_image(bytes);
    ASSERT_TRUE(image);
    auto frame = decode_frame_pixels(*image->file, 0);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(),
              "This image could not be decoded: the JPEG stream has no frame header.");
  }
  {
    // An RLE header whose second segment starts far past its fragment: the toolkit's own
    // decoder would read there.
    std::vector<std::uint8_t> bytes = read_bytes(kFixtures + "/ct_rle.dcm");
    const std::uint8_t header[] = {2, 0, 0, 0, 64, 0, 0, 0};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(header), std::end(header));
    ASSERT_NE(at, bytes.end());
    at[8] = 0x00;
    at[9] = 0xFF;
    at[10] = 0xFF;
    at[11] = 0x7F;
    auto image = open_image(bytes);
    ASSERT_TRUE(image);
    auto frame = decode_frame_pixels(*image->file, 0);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "This image could not be decoded: the RLE header is damaged.");
  }
  for (const char* name : {"ct_jpeg_ls", "ct_j2k", "ct_rle", "ct_jpeg_lossless"}) {
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> bytes = read_bytes(kFixtures + "/" + std::string(name) + ".dcm");
    // The last two thirds of the file lie inside the compressed stream: spoil them.
    for (std::size_t i = bytes.size() / 3; i + 8 < bytes.size(); i += 7) bytes[i] ^= 0x5A;
    auto image = open_image(bytes);
    if (!image) continue;
    auto frame = decode_frame_pixels(*image->file, 0);
    if (!frame) {
      EXPECT_TRUE(frame.error().starts_with("This image could not be decoded: ")) << frame.error();
    }
  }
}

}  // namespace
}  // namespace lumivane::core::pixels
