/*
 * Tests read_regular_file on real files in a temporary directory: how much it reads under a limit,
 * and which errno value it returns for a path it refuses. Both kinds of output buffer, ByteBuffer
 * and std::vector, start out filled, so leftover bytes would show.
 */
#include "core/files/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lumivane::core::files {
namespace {

std::string text_of(const ByteBuffer& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(ReadRegularFile, ReadsAllOrTheFirstBytesIntoABufferOfThatSize) {
  lumivane::testing::TempDir temp;
  const auto path = temp.path() / "file";
  std::vector<std::uint8_t> content(300'000);
  // 7 is odd, so the bytes take all 256 values before the pattern repeats; at i = 37 the product
  // 259 wraps to 3.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(write_file(path, content, 0600, false), 0);
  ASSERT_EQ(write_file(temp.path() / "empty", {}, 0600, false), 0);

  struct Case {
    const char* what;
    std::filesystem::path path;
    std::uint64_t limit;
    std::size_t want;
  };
  const Case cases[] = {
      {"whole", path, UINT64_MAX, content.size()},
      {"limited", path, 2, 2},
      {"limit past the end", path, content.size() + 1, content.size()},
      {"empty", temp.path() / "empty", UINT64_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteBuffer bytes = ByteBuffer::copy_of(content);  // replaced, not appended to
    ASSERT_EQ(read_regular_file(c.path, false, bytes, c.limit), 0);
    // Must stop the case on a mismatch: std::equal below reads as many bytes from `content` as
    // `bytes` holds.
    ASSERT_EQ(bytes.size(), c.want);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), content.begin()));
    std::vector<std::uint8_t> vector(5, 9);
    ASSERT_EQ(read_regular_file(c.path, false, vector, c.limit), 0);
    EXPECT_EQ(vector, std::vector<std::uint8_t>(content.begin(), content.begin() + c.want));
  }
}

TEST(ReadRegularFile, RefusesWhatIsNotARegularFileAndLinksWhenAsked) {
  lumivane::testing::TempDir temp;
  const auto file = temp.path() / "file";
  ASSERT_EQ(write_file(file, std::vector<std::uint8_t>{'h', 'i'}, 0600, false), 0);
  const auto link = temp.path() / "link";
  std::filesystem::create_symlink(file, link);
  const auto fifo = temp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // One buffer serves every call below. The first read leaves "hi" in it, so the check for empty
  // at the end shows that failed reads do not keep earlier content.
  ByteBuffer bytes;
  EXPECT_EQ(read_regular_file(link, true, bytes), 0);
  EXPECT_EQ(text_of(bytes), "hi");
  // With false as the second argument the link itself is refused, though its target is a regular
  // file.
  EXPECT_EQ(read_regular_file(link, false, bytes), ELOOP);
  EXPECT_EQ(read_regular_file(fifo, true, bytes), EINVAL);  // and does not wait for a writer
  EXPECT_EQ(read_regular_file(temp.path(), true, bytes), EINVAL);
  EXPECT_EQ(read_regular_file(temp.path() / "missing", true, bytes), ENOENT);
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace lumivane::core::files
