#include "core/dicom/character_set.h"

#include <dcmtk/dcmdata/dcspchrs.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dicom/dicom_reader.h"
#include "core/dicom/parse.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"
#include "test_files.h"

namespace lumivane::core::dicom {
namespace {

// What fixtures/charset_texts.py recorded: pydicom's reading of every text element.
struct CharsetText {
  std::string tag, vr, text;
};
struct CharsetFile {
  std::string file;
  std::vector<CharsetText> texts;
};

}  // namespace
}  // namespace lumivane::core::dicom

namespace lumivane::json {
template <>
struct Record<core::dicom::CharsetText> {
  using T = core::dicom::CharsetText;
  static constexpr std::string_view name = "CharsetText";
  static constexpr auto fields =
      std::tuple{field("tag", &T::tag), field("vr", &T::vr), field("text", &T::text)};
};
template <>
struct Record<core::dicom::CharsetFile> {
  using T = core::dicom::CharsetFile;
  static constexpr std::string_view name = "CharsetFile";
  static constexpr auto fields = std::tuple{field("file", &T::file), field("texts", &T::texts)};
};
}  // namespace lumivane::json

namespace lumivane::core::dicom {
namespace {

std::string without_trailing_padding(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Japanese (ISO 2022 with JIS X 0201 and 0208), Korean, Chinese (UTF-8 and GB18030),
// Greek, Arabic, Hebrew, Russian, French and German names, as pydicom reads them.
TEST(CharacterSet, PydicomCharsetFilesReadAsPydicomReadsThem) {
  const auto files =
      json::from_json<std::vector<CharsetFile>>(test::read_text(LUMIVANE_CHARSET_TEXTS));
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 17u);
  std::size_t names = 0;
  for (const CharsetFile& f : *files) {
    const std::vector<std::uint8_t> bytes = test::read_bytes(test::kCharsetFiles + "/" + f.file);
    const auto file = DicomFile::read(bytes);
    ASSERT_TRUE(file) << f.file;
    for (const CharsetText& t : f.texts) {
      const auto row =
          std::find_if(file->data_set().begin(), file->data_set().end(), [&](const Element& e) {
            char tag[12];
            std::snprintf(tag, sizeof tag, "(%04x,%04x)", e.tag.group, e.tag.element);
            return t.tag == tag;
          });
      ASSERT_NE(row, file->data_set().end()) << f.file << " " << t.tag;
      EXPECT_EQ(row->vr_name(), t.vr) << f.file << " " << t.tag;
      EXPECT_EQ(without_trailing_padding(file->text(*row)), t.text) << f.file << " " << t.tag;
    }
    // The images among them carry the name into their instance record.
    if (const auto parsed = parse_dicom_file(bytes, f.file)) {
      for (const CharsetText& t : f.texts) {
        if (t.tag != "(0010,0010)") continue;
        std::string expected = t.text;
        std::replace(expected.begin(), expected.end(), '^', ' ');
        EXPECT_EQ(parsed->instance.patientName, expected) << f.file;
        ++names;
      }
    }
  }
  EXPECT_EQ(names, 12u);
}

// Why the ISO 2022 sets have a decoder of our own beside the toolkit's: DCMTK converts
// through the system's iconv, and glibc's has no ISO 2022 IR 87, so the toolkit cannot
// read the Japanese files above at all (chrH31, chrH32, chrJapMulti and the item of
// chrSQEncoding), which ours reads as pydicom does. The single-byte sets it can read.
TEST(CharacterSet, TheToolkitsConverterRefusesTheJapaneseSetsThatOursReads) {
  DcmSpecificCharacterSet toolkit;
  EXPECT_TRUE(toolkit.selectCharacterSet("", "ISO_IR 100").good());
  for (const char* set : {"\\ISO 2022 IR 87", "ISO 2022 IR 13\\ISO 2022 IR 87"}) {
    EXPECT_FALSE(toolkit.selectCharacterSet("", set).good()) << set;
  }
  const CharacterSet ours =
      CharacterSet::from_specific_character_set("ISO 2022 IR 13\\ISO 2022 IR 87");
  // Yamada^Tarou written in kanji through JIS X 0208's escape.
  EXPECT_EQ(ours.decode("\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B", true), "山田^太郎");
}

TEST(CharacterSet, DecodeTable) {
  struct Case {
    const char* charset;
    std::string bytes;
    bool person_name;
    std::string expected;
  };
  const Case cases[] = {
      // No declared set: ASCII, and every other byte is not a character.
      {"",
       "M\xFC"
       "ller",
       false, "M\uFFFDller"},
      {"ISO_IR 999", "\xE9t\xE9", false, "\uFFFDt\uFFFD"},  // an unknown term
      {"ISO_IR 100",
       "M\xFC"
       "ller",
       false, "Müller"},
      {"ISO 2022 IR 100", "\xE9", false, "é"},
      {"ISO_IR 127", "\xA1\xC7", false, "\uFFFDا"},  // 0xA1 is unassigned in ISO 8859-6
      {"ISO_IR 13", "\xB1\xE0", false, "ｱ\uFFFD"},   // katakana; 0xE0 is none
      {"ISO_IR 192", "a\xC3(b\xE2\x82\xAC", false, "a\uFFFD(b€"},
      {"GB18030",
       "\xCD\xF5\xFF"
       "a",
       false, "王\uFFFDa"},
      {"GBK", "\xD0\xA1", false, "小"},
      // ISO 2022: designations, a pair cut short, broken and unknown escapes.
      {"\\ISO 2022 IR 87", "\x1B$B;3\x1B(B-", false, "山-"},
      {"\\ISO 2022 IR 87", "\x1B$B;3;", false, "山\uFFFD"},
      {"\\ISO 2022 IR 87", "a\x1B", false, "a\uFFFD"},
      {"\\ISO 2022 IR 87", "a\x1B$Zb", false, "a\uFFFDb"},
      {"\\ISO 2022 IR 159", "\x1B$(D\x30\x21", false, "丂"},
      // A Japanese set named first still starts in ASCII, as pydicom and iconv read it.
      {"ISO 2022 IR 87", "Yamada^Tarou", true, "Yamada^Tarou"},
      {"ISO 2022 IR 87", "Yamada\x1B$B;3\x1B(B^Tarou", true, "Yamada山^Tarou"},
      {"ISO 2022 IR 159", "ABC", false, "ABC"},
      {"ISO 2022 IR 159", "\x1B$(D\x30\x21\x1B(B.", false, "丂."},
      {"ISO 2022 IR 13\\ISO 2022 IR 87", "\xD4\xCF\x1B$B;3\x1B(J", false, "ﾔﾏ山"},
      {"\\ISO 2022 IR 58", "\x1B$)A\xCD\xF5", false, "王"},
      // In a person name '^' returns G1 to nothing designated; elsewhere it does not.
      {"\\ISO 2022 IR 149", "\x1B$)C\xC8\xAB^\xB1\xE6", true, "홍^\uFFFD\uFFFD"},
      {"\\ISO 2022 IR 149", "\x1B$)C\xC8\xAB^\xB1\xE6", false, "홍^길"},
      // Without code extensions ESC is an ordinary control character.
      {"ISO_IR 100", "a\x1B$Bb", false, "a\x1B$Bb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharacterSet::from_specific_character_set(c.charset).decode(c.bytes, c.person_name),
              c.expected)
        << c.charset << " " << c.bytes;
  }
}

// Whatever the bytes, the text is valid UTF-8: every byte pair, after each designation.
TEST(CharacterSet, EveryByteSequenceDecodesToValidText) {
  const std::pair<const char*, std::string> sets[] = {
      {"", ""},
      {"ISO_IR 166", ""},
      {"ISO_IR 192", ""},
      {"GB18030", ""},
      {"\\ISO 2022 IR 87", "\x1B$B"},
      {"\\ISO 2022 IR 159", "\x1B$(D"},
      {"ISO 2022 IR 13\\ISO 2022 IR 149", "\x1B$)C"},
  };
  for (const auto& [charset, prefix] : sets) {
    const CharacterSet set = CharacterSet::from_specific_character_set(charset);
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        const std::string bytes = prefix + char(a) + char(b) + "\xFF\x1B";
        ASSERT_TRUE(text::is_valid_utf8(set.decode(bytes, true)))
            << charset << " " << a << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace lumivane::core::dicom
