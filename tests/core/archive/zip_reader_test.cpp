/*
 * Checks ZIP reading from the directory to the contents: check_zip_limits judges the directory by
 * its declared figures, read_zip_entry unpacks one of the entries found there up to a cap, and
 * expand_zip_for_import turns a whole archive into named contents. The expand helpers reduce a
 * result to plain pairs of entries and failure text that tests can compare directly. Archives come
 * from fixture files or, where a field must be false, from zip_builder.h. Many cases sit exactly
 * at a limit or one step past it, so a changed comparison shows up here.
 */
#include "core/archive/zip_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/zip_source.h"
#include "zip_builder.h"

namespace lumivane::core::archive {
namespace {

using namespace testing;

// The limits below are, in order, the number of entries, the size of one entry and the size of all
// entries together.
constexpr std::uint64_t kMiB = 1'048'576;
// An archive inside a fresh import, and the workspace restore.
constexpr ZipLimits kImport{2000, 256 * kMiB, 512 * kMiB};
constexpr ZipLimits kRestore{2010, 256 * kMiB, 780 * kMiB};

const std::filesystem::path kFixtures = LUMIVANE_ZIP_FIXTURES;

// A file that cannot be opened reads as no bytes, so a missing fixture shows up later as an
// invalid ZIP directory.
Bytes read_fixture(const std::string& name) {
  std::ifstream in(kFixtures / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string bravo() {
  std::string text;
  for (int n = 1; n <= 400; ++n) text += "bravo " + std::to_string(n) + "\n";
  return text;
}

// The expansion as (name, content) pairs, or its failure text.
using Expanded = std::vector<std::pair<std::string, std::string>>;
// A failure gives an empty list and its message, a success gives the entries and an empty message.
// An archive without entries leaves both empty.
std::pair<Expanded, std::string> expand(const ZipSource& source, const ZipLimits& limits,
                                        const ZipTexts& texts = {}) {
  std::atomic<bool> stop{false};
  auto result = expand_zip_for_import(source, stop, limits, {}, texts);
  if (!result) return {{}, result.error().message};
  Expanded out;
  for (auto& e : *result) out.emplace_back(e.name, std::string(e.bytes.begin(), e.bytes.end()));
  return {out, ""};
}
std::pair<Expanded, std::string> expand(const Bytes& bytes, const ZipLimits& limits = kImport,
                                        const ZipTexts& texts = {}) {
  return expand(MemoryZipSource(bytes), limits, texts);
}
std::string failure_of(const Bytes& bytes, const ZipLimits& limits = kImport) {
  return expand(bytes, limits).second;
}

// Archives made by the zip tool, read from disk and from memory alike.
TEST(ExpandZip, ArchivesOfTheZipTool) {
  const Expanded both = {{"scans/a.dcm", "alpha\n"}, {"scans/b.dcm", bravo()}};
  const struct {
    const char* file;
    Expanded entries;
    std::string failure;
  } cases[] = {
      {"stored.zip", both, ""},
      {"deflated.zip", both, ""},
      {"comment.zip", {{"scans/a.dcm", "alpha\n"}}, ""},
      // __MACOSX/, its fork and its inner.zip, .DS_Store, README.TXT, license.md and
      // DICOMDIR are skipped; the folder entries too.
      {"ignored.zip", both, ""},
      // Data descriptor and ZIP64 extra fields beside valid 32-bit directory sizes.
      {"piped.zip", {{"-", bravo()}}, ""},
      {"encrypted.zip", {}, "Encrypted ZIP archives are not supported."},
      {"bzip2.zip", {}, "Unsupported ZIP compression."},
      {"nested.zip", {}, "Nested ZIP archives are not supported."},
      // ZIP64 is not read, and is said to be the reason.
      {"zip64.zip", {}, "ZIP64 archives are not supported."},
  };
  for (const auto& c : cases) {
    auto file = FileZipSource::open(kFixtures / c.file);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(expand(*file, kImport), std::make_pair(c.entries, c.failure)) << c.file;
    EXPECT_EQ(expand(read_fixture(c.file)), std::make_pair(c.entries, c.failure)) << c.file;
  }
}

TEST(ExpandZip, RefusesDamagedArchivesOfTheZipTool) {
  const Bytes whole = read_fixture("deflated.zip");
  // The end record stands at the tail, so half a file has lost it and no directory can be found.
  EXPECT_EQ(failure_of(Bytes(whole.begin(), whole.begin() + whole.size() / 2)),
            "Invalid ZIP directory.");

  // The first entry's data: "alpha\n" after its local header, name and extra field.
  Bytes stored = read_fixture("stored.zip");
  const std::string text(stored.begin(), stored.end());
  const std::size_t at = text.find("alpha\n");
  ASSERT_NE(at, std::string::npos);
  // "alpha" becomes "alphA" with the length unchanged. A stored entry has no compressed stream to
  // break, so the CRC is what reveals the change.
  stored[at + 4] = 'A';
  EXPECT_EQ(failure_of(stored),
            "ZIP entry \"scans/a.dcm\" is damaged: its CRC-32 checksum does not match.");
}

// The end record is 22 bytes and its comment at most 65,535, so it can start no further than
// 65,557 bytes from the end. The longest comment puts it exactly there; one trailing byte moves it
// to 65,558, out of reach. In 21 bytes no record fits, while an archive of the end record alone
// expands to nothing.
TEST(CheckZipLimits, FindsTheEndRecordOnlyWhereItMayStand) {
  const Archive one{.entries = {stored("a.dcm", "x")}};
  Archive longest = one;
  longest.comment = std::string(65'535, 'c');
  Archive pushed = longest;
  pushed.trailing = {0};
  Archive comment = one;
  comment.comment = std::string(40'000, 'c');

  const Expanded a = {{"a.dcm", "x"}};
  EXPECT_EQ(expand(build(comment)), std::make_pair(a, std::string()));
  EXPECT_EQ(expand(build(longest)), std::make_pair(a, std::string()));
  EXPECT_EQ(failure_of(build(pushed)), "Invalid ZIP directory.");
  EXPECT_EQ(failure_of({}), "Invalid ZIP directory.");
  EXPECT_EQ(failure_of(Bytes(21, 0)), "Invalid ZIP directory.");
  EXPECT_EQ(expand(build({})), std::make_pair(Expanded{}, std::string()));
}

TEST(CheckZipLimits, RefusesByTheDirectoryAlone) {
  const auto with = [](auto change) {
    Archive archive{.entries = {stored("a.dcm", "x")}};
    change(archive);
    return build(archive);
  };
  // Declares sizes without holding data: the check reads the directory alone, so three entries can
  // claim 600 MiB in a file of 280 bytes.
  const auto sized = [](std::vector<std::uint32_t> sizes) {
    Archive archive;
    for (std::uint32_t size : sizes) {
      Entry e = stored("a.dcm", "");
      e.uncompressed = size;
      archive.entries.push_back(e);
    }
    return build(archive);
  };
  // A directory offset of 1 lands inside the first local header, and a count of 2 leads from the
  // one directory record into the end record; neither place holds a directory record. For the
  // totals, 3 x 200 = 600 is over 512, 4 x 200 = 800 is over 780 and 2 x 200 = 400 is over 300.5,
  // while each entry stays below its own 256 MiB limit.
  const struct {
    Bytes archive;
    ZipLimits limits;
    std::string failure;
  } cases[] = {
      {with([](Archive& a) { a.disk = 1; }), kImport, "Multipart ZIP archives are not supported."},
      {with([](Archive& a) { a.directory_disk = 1; }), kImport,
       "Multipart ZIP archives are not supported."},
      {with([](Archive& a) { a.directory_offset = 1; }), kImport, "Invalid ZIP entry."},
      {with([](Archive& a) { a.count = 2; }), kImport, "Invalid ZIP entry."},
      {with([](Archive& a) { a.entries[0].flags = 1; }), kImport,
       "Encrypted ZIP archives are not supported."},
      {sized({300 * kMiB}), kImport, "ZIP entry exceeds 256 MiB."},
      // The largest 32-bit values defer to ZIP64 records.
      {sized({0xFFFFFFFF}), kImport, "ZIP64 archives are not supported."},
      {with([](Archive& a) { a.count = 0xFFFF; }), kImport, "ZIP64 archives are not supported."},
      {with([](Archive& a) { a.directory_offset = 0xFFFFFFFF; }), kImport,
       "ZIP64 archives are not supported."},
      {with([](Archive& a) { a.entries[0].compressed = 0xFFFFFFFF; }), kImport,
       "ZIP64 archives are not supported."},
      {with([](Archive& a) { a.entries[0].local_offset = 0xFFFFFFFF; }), kImport,
       "ZIP64 archives are not supported."},
      // The entry text is fixed, whatever the entry limit.
      {sized({2 * kMiB}), {2000, kMiB, 512 * kMiB}, "ZIP entry exceeds 256 MiB."},
      {sized({200 * kMiB, 200 * kMiB, 200 * kMiB}), kImport, "Expanded ZIP exceeds 512 MiB."},
      // The text names the total limit that applied.
      {sized({200 * kMiB, 200 * kMiB, 200 * kMiB, 200 * kMiB}), kRestore,
       "Expanded ZIP exceeds 780 MiB."},
      {sized({200 * kMiB, 200 * kMiB}),
       {2000, 256 * kMiB, 300 * kMiB + kMiB / 2},
       "Expanded ZIP exceeds 300.5 MiB."},
  };
  for (const auto& c : cases) {
    auto checked = check_zip_limits(MemoryZipSource(c.archive), c.limits);
    EXPECT_EQ(checked ? "ok" : checked.error().message, c.failure);
    // A limit's sentence says what it exceeds; every other refusal is of the archive's form.
    const bool limit = c.failure.find(" exceeds ") != std::string::npos;
    if (!checked) {
      EXPECT_EQ(checked.error().kind,
                limit ? core::FailureKind::too_large : core::FailureKind::invalid_data)
          << c.failure;
    }
  }
  // The declared sizes pass when they fit.
  EXPECT_TRUE(check_zip_limits(MemoryZipSource(sized({256 * kMiB, 256 * kMiB})), kImport));
}

TEST(CheckZipLimits, CountsEntriesAgainstTheLimitGiven) {
  // Entries are empty so that the count alone can break a limit. The limit is inclusive: 2000 of
  // 2000 is accepted, 2001 is refused, and a limit of 0 refuses the first entry.
  const auto of = [](std::size_t count) {
    Archive archive;
    archive.entries.assign(count, stored("a.dcm", ""));
    return build(archive);
  };
  const struct {
    std::size_t entries;
    ZipLimits limits;
    std::string result;
  } cases[] = {
      {2000, kImport, "ok"},
      {2001, kImport, "ZIP exceeds 2000 entries."},
      {1991, {1990, 256 * kMiB, 502 * kMiB}, "ZIP exceeds 1990 entries."},
      {1, {0, 256 * kMiB, 0}, "ZIP exceeds 0 entries."},
      {2010, kRestore, "ok"},
      {2011, kRestore, "ZIP exceeds 2010 entries."},
  };
  for (const auto& c : cases) {
    auto checked = check_zip_limits(MemoryZipSource(of(c.entries)), c.limits);
    EXPECT_EQ(checked ? "ok" : checked.error().message, c.result) << c.entries;
  }
}

TEST(ExpandZip, RefusesEntriesItCannotRead) {
  // A good entry stands first, so these cases also show that one unreadable entry fails the whole
  // expansion.
  const auto with = [](Entry e) { return build({.entries = {stored("a.dcm", "x"), e}}); };
  const Bytes content = bytes_of(bravo());
  Entry cut = deflated("b.dcm", content);
  // The compressed size follows the shortened data, so the headers agree and the stream simply
  // ends too early.
  cut.data.resize(cut.data.size() / 2);
  Entry garbage = deflated("b.dcm", content);
  // In a deflate stream 0xFF opens with the reserved block type 3, so decoding fails at the first
  // block.
  garbage.data.assign(garbage.data.size(), 0xFF);
  Entry bzip2 = stored("b.dcm", "x");
  bzip2.method = 12;
  Entry lzma = stored("b.dcm", "x");
  lzma.method = 14;
  Entry beyond = stored("b.dcm", "x");
  // Past the end of the archive, yet below 0xFFFFFFFF, which would be refused as ZIP64 instead.
  beyond.local_offset = 0xFFFFFF00;
  Entry not_local = stored("b.dcm", "x");
  not_local.local_offset = 1;
  Entry long_data = stored("b.dcm", "x");
  // Claims more bytes than the archive holds while the declared expanded size stays 1, so the
  // limits are met and the failure comes from reading the data.
  long_data.compressed = 1'000'000;
  Entry bad_crc = stored("b.dcm", "x");
  bad_crc.crc ^= 1;

  const struct {
    Bytes archive;
    std::string failure;
  } cases[] = {
      {with(cut), "ZIP data could not be decompressed."},
      {with(garbage), "ZIP data could not be decompressed."},
      {with(bzip2), "Unsupported ZIP compression."},
      {with(lzma), "Unsupported ZIP compression."},
      {with(beyond), "ZIP data could not be decompressed."},
      {with(not_local), "ZIP data could not be decompressed."},
      {with(long_data), "ZIP data could not be decompressed."},
      {with(bad_crc), "ZIP entry \"b.dcm\" is damaged: its CRC-32 checksum does not match."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.archive), c.failure);
}

TEST(ExpandZip, KeepsEmptyEntriesAndCleansNames) {
  // None of FF E0 80 is valid UTF-8 here, since E0 must be followed by A0 to BF, so three
  // replacement characters result. Unlike empty.dcm, z.dcm has a stream with bytes in it that
  // still expands to none.
  const auto [entries, failure] =
      expand(build({.entries = {stored("empty.dcm", ""), stored("bad\xFF\xE0\x80name.dcm", "x"),
                                deflated("z.dcm", {})}}));
  EXPECT_EQ(failure, "");
  EXPECT_EQ(entries,
            (Expanded{{"empty.dcm", ""}, {"bad\uFFFD\uFFFD\uFFFDname.dcm", "x"}, {"z.dcm", ""}}));
}

// A small declared size over a stream of zeros far longer than any cap.
Bytes zero_bomb(std::string name, std::uint64_t zeros) {
  // The CRC is left at 0 rather than computed: the tests that use this expect a cap to end the
  // reading first.
  return build({.entries = {{.name = std::move(name),
                             .data = deflate_zeros(zeros),
                             .method = 8,
                             .uncompressed = 100}}});
}

TEST(ReadZipEntry, StopsABombAtItsCapPlusOne) {
  // 260 MiB of zeros declared as 100 bytes, so the directory check lets it through and the cap of
  // 256 MiB has to stop it.
  const Bytes bomb = zero_bomb("bomb.dcm", 256 * kMiB + 4 * kMiB);
  const MemoryZipSource source(bomb);
  auto directory = check_zip_limits(source, kImport);
  ASSERT_TRUE(directory);
  std::uint64_t seen = 0;
  auto read = read_zip_entry(source, directory->front(), 256 * kMiB,
                             [&](std::span<const std::uint8_t> chunk) {
                               seen += chunk.size();
                               return std::expected<void, std::string>{};
                             });
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->past_cap);
  // The one byte beyond the cap tells an entry that is too long from one that fits exactly; the
  // callback receives it too.
  EXPECT_EQ(read->size, 256 * kMiB + 1);
  EXPECT_EQ(seen, 256 * kMiB + 1);
}

TEST(ExpandZip, NamesTheLimitThatAnExpansionPassed) {
  const ZipTexts texts{.entry_past_entry_limit = "entry", .entry_past_total_limit = "total"};
  // 1 MiB for an entry and 1.5 MiB in total. The 2 MiB bomb is over both, and the entry limit is
  // the one named.
  const ZipLimits small{10, kMiB, 3 * kMiB / 2};
  // One entry over the entry limit.
  EXPECT_EQ(expand(zero_bomb("a.dcm", 2 * kMiB), small, texts).second, "entry");
  EXPECT_EQ(expand(zero_bomb("a.dcm", 2 * kMiB), small).second,
            "Expanded ZIP exceeds the memory limit.");
  // Two entries within the entry limit, the second past what the first left of the total.
  Entry big = deflated("a.dcm", Bytes(kMiB, 7));
  // The false size of 1 gets both entries past the directory check. In expansion the first takes 1
  // MiB and leaves 0.5, which the second overruns; with a total of 2 MiB it fits exactly, and the
  // false size alone is no reason to refuse.
  big.uncompressed = 1;
  Archive two{.entries = {big, big}};
  two.entries[1].name = "b.dcm";
  EXPECT_EQ(expand(build(two), small, texts).second, "total");
  // Exactly at the caps both pass.
  EXPECT_EQ(expand(build(two), {10, kMiB, 2 * kMiB}).second, "");
}

TEST(ExpandZip, ReportsProgressAndStops) {
  const Bytes archive = read_fixture("ignored.zip");
  const MemoryZipSource source(archive);
  std::atomic<bool> stop{false};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  auto result = expand_zip_for_import(source, stop, kImport, [&](auto current, auto total) {
    reports.emplace_back(current, total);
  });
  ASSERT_TRUE(result);
  // The total of 11 counts the skipped entries too, but they make no report: two entries are kept,
  // so two reports come.
  EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 11}, {3, 11}}));

  // Set during the first report: the next entry is not read.
  auto stopped = expand_zip_for_import(source, stop, kImport, [&](auto, auto) { stop = true; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, core::FailureKind::stopped);
  EXPECT_EQ(stopped.error().message, "Cancelled.");
}

TEST(FileZipSource, RefusesWhatIsNotARegularFile) {
  // Opening a FIFO to read normally waits for a writer, and none comes here, so an open that
  // waited would hang the test. The process id keeps simultaneous runs from sharing a name.
  const auto fifo =
      std::filesystem::temp_directory_path() / ("lumivane-zip-fifo-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto from_fifo = FileZipSource::open(fifo);
  // Removed before the assertions, since a failed ASSERT ends the test at once and would leave the
  // FIFO behind.
  std::filesystem::remove(fifo);
  ASSERT_FALSE(from_fifo);
  EXPECT_TRUE(from_fifo.error().starts_with("Storage error: "));

  // POSIX systems let a folder be opened for reading, so a successful open is not enough to accept
  // it.
  auto folder = FileZipSource::open(kFixtures);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Storage error: "));
  EXPECT_FALSE(FileZipSource::open(kFixtures / "absent.zip"));
}

}  // namespace
}  // namespace lumivane::core::archive
