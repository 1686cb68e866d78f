/*
 * Pins the research-use texts by length and wording, and checks how the notice is put into a PNG.
 * The helpers build a bare PNG whose parts have known sizes, so the tests can compute where the
 * new chunk must stand and compare the bytes around it with the input. Input that cannot take the
 * chunk is expected back byte for byte.
 */
#include "core/archive/research_notice.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace lumivane::core::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the length highest byte first, as PNG stores it: 13 becomes 0, 0, 0, 13. It counts the
// data alone, so a chunk takes 12 bytes more than its data.
void chunk(Bytes& png, std::string_view type, std::string_view data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(n >> s));
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  for (int i = 0; i < 4; ++i) png.push_back(0);  // CRCs of the input are not looked at
}

// A PNG of a header chunk and the end chunk, and what follows it.
Bytes tiny_png(std::string_view after = {}) {
  Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  chunk(png, "IHDR", std::string(13, '\0'));
  chunk(png, "IEND", "");
  png.insert(png.end(), after.begin(), after.end());
  return png;
}

TEST(ResearchNotice, TheArchiveTextHasItsFixedLengthAndEnds) {
  EXPECT_EQ(kResearchUseNotice.size(), 133u);
  const std::string text = research_use_text();
  EXPECT_EQ(text.size(), 286u);
  EXPECT_TRUE(text.starts_with("Lumivane is for research use only."));
  EXPECT_TRUE(text.ends_with("check every result yourself.\n"));
}

TEST(ResearchNotice, InsertsTheTextChunkJustBeforeTheEndChunk) {
  const Bytes png = tiny_png("trailer");
  const Bytes out = insert_png_text_chunk(png, "Disclaimer", kResearchUseNotice);
  // The 156 bytes are 12 of chunk framing and 144 of data: 10 for the keyword, 1 for the zero byte
  // and 133 for the notice.
  ASSERT_EQ(out.size(), png.size() + 156);
  const std::size_t at = 8 + 25;  // after the signature and the header chunk
  EXPECT_TRUE(std::equal(png.begin(), png.begin() + at, out.begin()));
  EXPECT_EQ(out[at + 3], 144);  // length: keyword, zero byte, text
  const std::string body(out.begin() + at + 4, out.begin() + at + 8 + 144);
  EXPECT_EQ(body, "tEXtDisclaimer" + std::string(1, '\0') + std::string(kResearchUseNotice));
  // A PNG chunk's CRC covers its type and data but not its length, hence the start at + 4 and 4 +
  // 144 = 148 bytes.
  const uLong crc = crc32(0, out.data() + at + 4, 148);
  const std::uint32_t stored =
      out[at + 152] << 24 | out[at + 153] << 16 | out[at + 154] << 8 | out[at + 155];
  EXPECT_EQ(stored, crc);
  EXPECT_TRUE(std::equal(png.begin() + at, png.end(), out.begin() + at + 156));  // IEND, trailer

  // A second notice goes in as well.
  EXPECT_EQ(insert_png_text_chunk(out, "Disclaimer", "again").size(), out.size() + 12 + 16);
}

TEST(ResearchNotice, LeavesWhatItCannotMarkUnchanged) {
  const Bytes png = tiny_png();
  Bytes truncated = png;
  // This is the low byte of the length, so 13 becomes 200 in a file of 45 bytes.
  truncated[8 + 3] = 200;  // the header chunk's length runs past the end
  const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  struct Case {
    const char* why;
    Bytes input;
    std::string keyword, text;
  } cases[] = {
      {"a JPEG", jpeg, "Disclaimer", "x"},
      {"empty", {}, "Disclaimer", "x"},
      {"an empty keyword", png, "", "x"},
      {"an 80-byte keyword", png, std::string(80, 'k'), "x"},
      {"a non-ASCII text", png, "Disclaimer", "caf\xC3\xA9"},
      {"a chunk running past the end", truncated, "Disclaimer", "x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(insert_png_text_chunk(c.input, c.keyword, c.text), c.input) << c.why;
  // PNG allows keywords of 1 to 79 bytes, so this is the longest that passes: 79 + 1 + 1 gives 81
  // data bytes.
  EXPECT_EQ(insert_png_text_chunk(png, std::string(79, 'k'), "x").size(), png.size() + 12 + 81);
}

}  // namespace
}  // namespace lumivane::core::archive
