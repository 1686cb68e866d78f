/*
 * Pins down how the file records of an archive are read, validated and counted. Reading and
 * validation are separate steps: the list reader accepts a name as short as `n`, and
 * has_invalid_image_entry later judges the form of name and hash. The validation tests start from
 * one canonical name and hash and spoil them in different ways. The reader cases go through
 * testing::reasons, which runs a text through both the text reader and the value reader.
 */
#include "protocol/workspace/archive_file_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_cases.h"
#include "sample_workspace.h"

namespace lumivane::workspace {
namespace {

using testing::ReadCase;
using testing::reasons;

const std::string kHash = sample::hex_digest(1);
// Must stay below kHash, because namespace-scope strings in one source file are initialized in the
// order of their definitions.
const std::string kName = "dicom/" + kHash + ".dcm";

bool invalid(const std::string& name, const std::string& hash = kHash) {
  const FileRecord record{name, hash, "1.2.3"};
  return has_invalid_image_entry(std::span(&record, 1));
}

// A name with `middle` in place of the hash digits, padded with digits to 74 bytes.
std::string name_with(std::string_view middle) {
  // `middle` may hold at most 64 bytes, since substr throws std::out_of_range beyond the end of
  // the hash. For `..` it drops two digits and keeps 62, giving 6 + 2 + 62 + 4 = 74 bytes, so the
  // length cannot be what gets the name refused.
  return "dicom/" + std::string(middle) + kHash.substr(middle.size()) + ".dcm";
}

TEST(ArchiveFileRecords, CanonicalNamesAndHashesPass) {
  ASSERT_EQ(kName.size(), 74u);
  EXPECT_FALSE(invalid(kName));
  // Two well-formed digests pass even when they disagree, so a pass does not prove that the name
  // belongs to the hash.
  EXPECT_FALSE(invalid("dicom/" + sample::hex_digest(2) + ".dcm"));  // digits differ from hash
  const FileRecord no_sop{kName, kHash, ""};
  EXPECT_FALSE(has_invalid_image_entry(std::span(&no_sop, 1)));
  EXPECT_FALSE(has_invalid_image_entry({}));
}

TEST(ArchiveFileRecords, EveryOtherNameIsRefused) {
  std::string upper_digit = kName;
  // Index 10 is the fifth digit after the six bytes of `dicom/`. Here it turns `b` into `A`, which
  // keeps the length at 74 and leaves the upper case as the one defect.
  upper_digit[10] = 'A';
  const std::string cases[] = {
      upper_digit,
      "dicom/" + kHash + ".DCM",
      "DICOM/" + kHash + ".dcm",
      "dicom/" + kHash + "0.dcm",  // 75 bytes
      "dicom/" + kHash.substr(1) + ".dcm",
      "dicom/" + kHash + ".dcm/",
      kName + std::string(1, '\0'),
      "",
      // Hostile names of the canonical length: traversal, roots, other separators.
      name_with("../../../../etc/passwd"),
      name_with(".."),
      name_with("/"),
      name_with("/etc/passwd"),
      "/" + kName.substr(0, 73),
      "/icom/" + kHash + ".dcm",
      "dicom\\" + kHash + ".dcm",
      name_with("..\\..\\windows\\"),
      name_with("C:"),
      "C:" + kName.substr(2),
      name_with("c:\\"),
      name_with("//"),
      name_with("./"),
      name_with(std::string("\0", 1)),
      name_with(std::string("abc\0", 4)),
      name_with("\xC3\xA9"),  // a two-byte character in place of two digits
      name_with(" "),
      name_with("\n"),
      name_with("%2e%2e%2f"),
  };
  for (const std::string& name : cases) {
    EXPECT_TRUE(invalid(name)) << "name of " << name.size() << " bytes: " << name;
  }
  std::string upper_hash = kHash;
  // Replaces the final digit, an `8`, while the name stays canonical, so the refusal can come from
  // the hash alone.
  upper_hash[63] = 'F';
  for (const std::string& hash :
       {upper_hash, kHash.substr(1), kHash + "0", std::string(64, 'g'), std::string()}) {
    EXPECT_TRUE(invalid(kName, hash)) << hash;
  }
}

TEST(ArchiveFileRecords, TheFirstBadRecordDecides) {
  std::vector<FileRecord> records;
  for (std::size_t i = 0; i < 5; ++i) records.push_back(sample::file_record(i));
  EXPECT_FALSE(has_invalid_image_entry(records));
  // The bad name sits behind three good records, which shows that the scan does not stop at the
  // first entry.
  records[3].name = "dicom/../x";
  EXPECT_TRUE(has_invalid_image_entry(records));
}

TEST(ArchiveFileRecords, ReadingTheList) {
  const FileRecord record = sample::file_record(4);
  json::Writer w;
  w.begin_array();
  // The same record is written twice because the reader must keep duplicates, and validation must
  // accept them too.
  write_file_record_json(record, w);
  write_file_record_json(record, w);
  w.end_array();
  const std::string text = w.take();
  json::TextReader r(text);
  auto list = read_file_record_list(r);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, (std::vector<FileRecord>{record, record}));
  EXPECT_FALSE(has_invalid_image_entry(*list));

  using Files = std::vector<FileRecord>;
  // A repeated key separates the two readers: the text reader meets the second `hash` and stops,
  // while the parsed object has merged both, so the value reader goes on to miss `name`.
  const ReadCase cases[] = {
      {"empty", reasons<Files>("[]"), "ok"},
      {"array forms", reasons<Files>(R"([["n","h","s"],{"sopUID":"s","hash":"h","name":"n"}])"),
       "ok"},
      {"without sopUID", reasons<Files>(R"([{"name":"n","hash":"h"}])"), "missing field `sopUID`"},
      {"array of two", reasons<Files>(R"([["n","h"]])"),
       "invalid length 2, expected struct FileRecord with 3 elements"},
      {"name as number", reasons<Files>(R"([{"name":1}])"),
       "invalid type: integer `1`, expected a string"},
      {"hash twice", reasons<Files>(R"([{"hash":"h","hash":"h"}])"), "duplicate field `hash`",
       "missing field `name`"},
      {"unknown key", reasons<Files>(R"([{"x":[{}],"name":"n","hash":"h","sopUID":"s"}])"), "ok"},
      {"element null", reasons<Files>("[null]"), "invalid type: null, expected struct FileRecord"},
      {"files null", reasons<Files>("null"), "invalid type: null, expected a sequence"},
      {"files object", reasons<Files>("{}"), "invalid type: map, expected a sequence"},
      {"trailing comma", reasons<Files>(R"([["n","h","s"],])"), "trailing comma",
       "unparsed: trailing comma"},
  };
  testing::expect_reasons(cases);
}

TEST(ArchiveFileRecords, SetsCountDistinctTexts) {
  std::vector<FileRecord> records = {sample::file_record(0), sample::file_record(1),
                                     sample::file_record(2)};
  // Records 0 and 2 now share a sopUID, so three records give two identifiers but still three
  // names. The names drop to two once record 1 takes the name of record 0.
  records[2].sopUID = records[0].sopUID;
  EXPECT_EQ(collect_file_record_sop_uids(records).size(), 2u);
  EXPECT_EQ(collect_file_record_names(records).size(), 3u);
  records[1].name = records[0].name;
  EXPECT_EQ(collect_file_record_names(records).size(), 2u);
  EXPECT_TRUE(collect_file_record_names({}).empty());
}

}  // namespace
}  // namespace lumivane::workspace
