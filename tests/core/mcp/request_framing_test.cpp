/*
 * Tests the step that decides, from raw bytes, where an HTTP request ends. A head is first found
 * complete, then read into a body kind, a length and a refusal status, where 0 means it is let
 * through. Chunked bodies are scanned separately, with an offset owned by the caller, so that a
 * scan can go on as more bytes arrive. The tables pin down both the accepted forms and the
 * malformed, doubtful or oversized ones.
 */
#include "core/mcp/request_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivane::core::mcp {
namespace {

// The body limit is inclusive: a chunk size of 3e8 (1000) passes and 3e9 (1001) is too large, just
// as a Content-Length of 1001 leaves no body to wait for.
constexpr std::uint64_t kMax = 1000;

TEST(RequestFraming, TheHeadSaysHowTheBodyEnds) {
  struct Case {
    std::string head;
    BodyKind body;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"POST /mcp HTTP/1.1\r\nContent-Length: 12\r\n\r\n", BodyKind::length, 12},
      {"POST /mcp HTTP/1.1\r\ncontent-length:  7 \r\n\r\n", BodyKind::length, 7},
      // The first of two lengths, as cpp-httplib reads it.
      {"POST /mcp HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\n", BodyKind::length, 3},
      {"POST /mcp HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", BodyKind::chunked, 0},
      {"POST /mcp HTTP/1.1\r\nTransfer-Encoding: ,chunked , \r\n\r\n", BodyKind::chunked, 0},
      {"POST /mcp HTTP/1.1\r\nHost: x\r\n\r\n", BodyKind::until_close, 0},
      {"GET /mcp HTTP/1.1\r\nHost: x\r\n\r\n", BodyKind::none, 0},
      // Nothing to wait for: no body, a body over the limit, a length that is not one.
      {"POST /mcp HTTP/1.1\r\nContent-Length: 0\r\n\r\n", BodyKind::none, 0},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", BodyKind::none, 0},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", BodyKind::none, 0},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", BodyKind::length, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    ASSERT_TRUE(head_complete(c.head));
    const RequestHead head = read_request_head(c.head, kMax);
    EXPECT_EQ(head.body, c.body);
    EXPECT_EQ(head.length, c.length);
    EXPECT_EQ(head.refusal, 0);
    // head_bytes counts the closing blank line but nothing after it, so in the row that goes on
    // with "hello" it stops right before the body.
    EXPECT_EQ(c.head.substr(head.head_bytes - 4, 4), "\r\n\r\n");
  }
}

// Heads that HTTP/1.1 does not let through, or whose body cpp-httplib could take to end
// elsewhere, are refused from the head and wait for no body.
TEST(RequestFraming, DoubtfulHeadsAreRefused) {
  struct Case {
    std::string lines;
    int refusal;
  };
  const Case cases[] = {
      {"Host: a\r\n b\r\n", 400},
      {"Host: a\r\n\tb\r\n", 400},
      {" Host: a\r\n", 400},
      {"Host : a\r\n", 400},
      {"Host\t: a\r\n", 400},
      {"Host a\r\n", 400},
      {": a\r\n", 400},
      {"Ho(st: a\r\n", 400},
      {"Host: a\n", 400},
      {"Host: a\r\nhost: a\r\n", 400},
      {"Content-Length: +5\r\n", 400},
      {"Content-Length: %35\r\n", 400},
      {"Content-Length: 5\r\nContent-Length: 5, 5\r\n", 400},
      {"Content-Length:\r\n", 400},
      {"Authorization: Bearer a\r\nAuthorization: Bearer b\r\n", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding:\r\n", 400},
      {"Transfer-Encoding: chunked, gzip\r\n", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", 501},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 501},
      {"Transfer-Encoding: chunked;q=1\r\n", 501},
      {"Transfer-Encoding: chunked, chunked\r\n", 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Each row brings its own line endings, and the last "\r\n" adds the blank line. The row with
    // a bare "\n" therefore ends in "\n\r\n"; head_complete must still take it as complete, so
    // that read_request_head can answer 400 instead of the caller waiting for more.
    const std::string data = "POST /mcp HTTP/1.1\r\n" + c.lines + "\r\n";
    ASSERT_TRUE(head_complete(data));
    const RequestHead head = read_request_head(data, kMax);
    EXPECT_EQ(head.refusal, c.refusal);
    EXPECT_EQ(head.body, BodyKind::none);
    // A refused head still reports its full size, here the whole input, since no row has body
    // bytes after the blank line.
    EXPECT_EQ(head.head_bytes, data.size());
  }
}

TEST(RequestFraming, FindsTheLineThatAsksToBeToldToGoOn) {
  const std::string data =
      "POST /mcp HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
  const RequestHead head = read_request_head(data, kMax);
  // The range includes the line's own "\r\n", so taking exactly these bytes out leaves a
  // well-formed head.
  EXPECT_EQ(data.substr(head.expect_offset, head.expect_size), "Expect: 100-continue\r\n");
}

TEST(RequestFraming, ChunkedBodiesEndAtTheLastChunkAndItsTrailer) {
  struct Case {
    std::string body;
    ChunkedProgress progress;
  };
  // Sizes are hexadecimal, so "a" announces ten bytes. The limit applies to the sum of the chunks:
  // after 3e8 (1000 bytes) a further size of 1 makes 1001, which is refused at the size line,
  // before its data comes.
  const Case cases[] = {
      {"", ChunkedProgress::incomplete},
      {"a\r\n0123456789", ChunkedProgress::incomplete},
      {"a\r\n0123456789\r\n", ChunkedProgress::incomplete},
      {"a\r\n0123456789\r\n0\r\n", ChunkedProgress::incomplete},
      {"a\r\n0123456789\r\n0\r\n\r\n", ChunkedProgress::complete},
      {"A;name=value\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n", ChunkedProgress::complete},
      {"a \t;x\r\n0123456789\r\n0\r\n\r\n", ChunkedProgress::complete},
      {"a\r\n0123456789xx0\r\n\r\n", ChunkedProgress::malformed},
      // Data that runs on past its size, seen at its first byte too many.
      {"5\r\n0123456789", ChunkedProgress::malformed},
      {"5\r\n01234x", ChunkedProgress::malformed},
      {"5\r\n01234\rx", ChunkedProgress::malformed},
      {"5\r\n01234\r", ChunkedProgress::incomplete},
      {"zz\r\n", ChunkedProgress::malformed},
      {"-28\r\n", ChunkedProgress::malformed},
      {"0x28\r\n", ChunkedProgress::malformed},
      {" 28\r\n", ChunkedProgress::malformed},
      {"28 \r\n", ChunkedProgress::malformed},
      {"28\n", ChunkedProgress::malformed},
      {"3e9\r\n", ChunkedProgress::too_large},
      {"ffffffffffffffffffffffff\r\n", ChunkedProgress::too_large},
      {"3e8\r\n" + std::string(1000, 'x') + "\r\n1\r\n", ChunkedProgress::too_large},
      {std::string(9000, '1'), ChunkedProgress::malformed},
      // A size line too long is refused whether or not its end has come.
      {"1;" + std::string(9000, 'x') + "\r\nz\r\n0\r\n\r\n", ChunkedProgress::malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    // Every row needs a fresh offset, because the scan goes on from the position it finds here and
    // would skip the start of the next body.
    std::size_t scanned = 0;
    EXPECT_EQ(scan_chunked_body(c.body, scanned, kMax), c.progress);
  }
  // Scanned on from where it stopped, a part at a time.
  const std::string whole = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  // Declared outside the loop on purpose: the offset carries over from one call to the next, while
  // each call sees the body from its beginning, only longer.
  std::size_t scanned = 0;
  // The body has 26 bytes, so the prefixes of 0 to 25 bytes are all incomplete; even the last of
  // them lacks the final "\n" of the blank line.
  for (std::size_t end = 0; end < whole.size(); ++end) {
    ASSERT_EQ(scan_chunked_body(std::string_view(whole).substr(0, end), scanned, kMax),
              ChunkedProgress::incomplete);
  }
  EXPECT_EQ(scan_chunked_body(whole, scanned, kMax), ChunkedProgress::complete);
  // On completion the offset stands just past the blank line that closes the trailer, which marks
  // the end of the body.
  EXPECT_EQ(scanned, whole.size());
}

}  // namespace
}  // namespace lumivane::core::mcp
