/*
 * Checks written archives from three sides: bytes at known places, unzip and Python's zipfile as
 * independent readers, and an output that runs out of room. ZipWriter sends its bytes through a
 * ZipOutput, so the tests can put memory, a file descriptor or a failing output beneath it. The
 * readers get an archive after finish has succeeded, since the directory they start from comes
 * last.
 */
#include "core/archive/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::archive {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// The top byte is made unsigned before the shift, so a value of 0x80 or more does not land in an
// int's sign bit.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void save(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT leaves this helper alone; the calling test goes on to the programs that read
  // the file.
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// Python's zipfile as the peer reader: every entry stored, dated 1980-01-01 00:00:00,
// without attributes, with a good CRC, in the given order; the last argument is the
// expected count, the ones before it the first names.
const char* kCheck = R"(
import sys, zipfile
path, names, count = sys.argv[1], sys.argv[2:-1], int(sys.argv[-1])
with zipfile.ZipFile(path) as z:
    infos = z.infolist()
    assert len(infos) == count, len(infos)
    assert [i.filename for i in infos[:len(names)]] == names, [i.filename for i in infos[:5]]
    for i in infos:
        assert i.compress_type == zipfile.ZIP_STORED
        assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time
        assert i.external_attr == 0 and i.extra == b''
    assert z.testzip() is None
)";

TEST(ZipWriter, WritesStoredEntriesInOrderThatPeerToolsRead) {
  lumivane::testing::TempDir dir;
  MemoryZipOutput out;
  ZipWriter zip(out);
  ASSERT_TRUE(zip.add_entry("dicom/00001.dcm", bytes("DICM bytes")));
  ASSERT_TRUE(zip.add_entry("empty.txt", {}));
  ASSERT_TRUE(zip.add_entry("Ünïcode.txt", bytes("name in UTF-8")));
  ASSERT_TRUE(zip.finish());
  const std::vector<std::uint8_t>& b = out.bytes();

  EXPECT_EQ(le32(b, 0), 0x04034b50u);
  EXPECT_EQ(b[4] | b[5] << 8, 10);                 // version needed: stored
  EXPECT_EQ(b[10] | b[11] << 8, 0);                // time 00:00:00
  // DOS dates hold the years since 1980 from bit 9, the month from bit 5 and the day below: 0 << 9
  // | 1 << 5 | 1 = 0x21.
  EXPECT_EQ(b[12] | b[13] << 8, 0x21);             // date 1980-01-01
  EXPECT_EQ(b[28] | b[29] << 8, 0);                // no extra field
  EXPECT_EQ(le32(b, b.size() - 22), 0x06054b50u);  // a plain end record, no ZIP64
  EXPECT_EQ(zip.bytes_written(), b.size());

  const auto path = dir.path() / "small.zip";
  save(path, b);
  EXPECT_TRUE(lumivane::testing::run_program({"unzip", "-tq", path.string()}));
  EXPECT_TRUE(lumivane::testing::run_program({"python3", "-c", kCheck, path.string(),
                                              "dicom/00001.dcm", "empty.txt", "Ünïcode.txt", "3"}));
}

TEST(ZipWriter, SwitchesToZip64RecordsBeyond65534Entries) {
  lumivane::testing::TempDir dir;
  const auto path = dir.path() / "many.zip";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  {
    // The inner block ends the writer and its output before the test closes the descriptor they
    // write to.
    FileZipOutput out(fd);
    ZipWriter zip(out);
    char name[32];
    // The end record's count has 16 bits, and 0xFFFF in it marks ZIP64, so 65,534 is the last
    // plain count and 70,000 needs the larger records.
    for (int i = 1; i <= 70'000; ++i) {
      std::snprintf(name, sizeof name, "dicom/%05d.dcm", i);
      ASSERT_TRUE(zip.add_entry(name, bytes(name)));
    }
    ASSERT_TRUE(zip.finish());
  }
  ::close(fd);
  EXPECT_TRUE(lumivane::testing::run_program({"unzip", "-tq", path.string()}));
  EXPECT_TRUE(lumivane::testing::run_program(
      {"python3", "-c", kCheck, path.string(), "dicom/00001.dcm", "dicom/00002.dcm", "70000"}));
}

// Accepts a fixed budget of bytes. A write that does not fit is refused whole and costs nothing,
// so the failure falls on the write that would cross the budget.
class FailingOutput final : public ZipOutput {
 public:
  explicit FailingOutput(std::size_t fail_after) : left_(fail_after) {}
  std::expected<void, std::string> write(std::span<const std::uint8_t> b) override {
    if (b.size() > left_) return std::unexpected(std::string("No space left on device"));
    left_ -= b.size();
    return {};
  }
  std::expected<void, std::string> flush() override { return {}; }

 private:
  std::size_t left_;
};

TEST(ZipWriter, TellsAFailedHeaderFromFailedEntryData) {
  // A local header is 30 bytes plus the name, 35 for a.txt. A budget of 10 fails within it; the 40
  // used below covers it and leaves 5 for 100 bytes of data, so the failure moves to the data.
  FailingOutput no_room_for_header(10);
  auto header = ZipWriter(no_room_for_header).add_entry("a.txt", bytes("abc"));
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().kind, ZipFailure::archive);

  FailingOutput no_room_for_data(40);
  auto data = ZipWriter(no_room_for_data).add_entry("a.txt", std::vector<std::uint8_t>(100));
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind, ZipFailure::storage);
  EXPECT_EQ(data.error().text, "No space left on device");
}

}  // namespace
}  // namespace lumivane::core::archive
