/*
 * Feeds bytes of server-sent events to `SseReader` and compares the items it queues, each a JSON
 * value or a failure. `read_body` cuts a body into pieces, feeds them, ends the reader and lets
 * `drain` turn the queue into texts. The later tests drive the reader by hand to cover the done
 * mark, failures, stops and the size limit.
 */
#include "core/ai/sse/sse_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::core::ai {
namespace {

// The span does not own its bytes. A temporary string in the argument lives until the whole `feed`
// call has returned, which is long enough.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::string> drain(SseReader& reader) {
  std::vector<std::string> out;
  while (reader.has_item()) {
    SseItem item = reader.take();
    if (item) {
      // Values are written out again from their parsed form, so spacing in the source does not
      // show: `{`, a line feed and `}` give `{}`.
      out.push_back(json::to_json(*item));
    } else {
      out.push_back(item.error().kind == core::FailureKind::stopped
                        ? "stopped"
                        : "error: " + item.error().message);
    }
  }
  return out;
}

// The items of a whole body fed as the pieces that cutting it at `cuts` gives.
std::vector<std::string> read_body(std::string_view body, const std::vector<std::size_t>& cuts) {
  SseReader reader;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Cuts must rise and stay within the body, as `cut - from` is unsigned and would wrap. For 10
    // bytes, cuts 3 and 7 give pieces of 3, 4 and 3 bytes.
    reader.feed(bytes(body.substr(from, cut - from)));
    from = cut;
  }
  reader.feed(bytes(body.substr(from)));
  // Hands out an event that no blank line has closed, as in the case without a final one.
  reader.end();
  return drain(reader);
}

const std::string kUnreadable = "error: " + std::string(kUnreadableEventText);

// Each body must read the same however its bytes arrive: whole, split at any one place,
// and one byte at a time (which splits every multi-byte character and separator).
TEST(SseReader, ReadsTheSameEventsWhateverTheChunkBoundaries) {
  const struct {
    std::string name, body;
    std::vector<std::string> items;
  } cases[] = {
      {"two events in one piece",
       "data: {\"a\":1}\n\ndata: {\"b\":2}\n\n",
       {"{\"a\":1}", "{\"b\":2}"}},
      {"multi-byte characters",
       "data: {\"t\":\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\"}\n\n",
       {"{\"t\":\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\"}"}},
      {"CRLF separators",
       "data: {\"a\":1}\r\n\r\ndata: {\"b\":2}\r\n\r\n",
       {"{\"a\":1}", "{\"b\":2}"}},
      {"data lines joined by a line feed", "data: {\ndata: }\n\n", {"{}"}},
      {"no space after the colon", "data:\"x\"\n\n", {"\"x\""}},
      {"two spaces keep one", "data:  \"x\"\n\n", {"\"x\""}},
      {"only event and id lines", "event: ping\nid: 7\n\n: comment\n\n", {}},
      {"the done mark gives no item", "data: 1\n\ndata: [DONE]\n\ndata: 2\n\n", {"1", "2"}},
      {"no final blank line", "event: x\ndata: {\"last\":true}", {"{\"last\":true}"}},
      {"unreadable data, then on", "data: {oops\n\ndata: 3\n\n", {kUnreadable, "3"}},
      {"other fields around data", "event: e\ndata: 4\nretry: 10\n\n", {"4"}},
      {"an invalid byte becomes U+FFFD", "data: \"a\xFF\"\n\n", {"\"a\xEF\xBF\xBD\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_body(c.body, {}), c.items);
    for (std::size_t cut = 1; cut < c.body.size(); ++cut) {
      // Stops at the first bad cut instead of reporting one failure for each byte; this also
      // leaves the test, so later cases do not run.
      ASSERT_EQ(read_body(c.body, {cut}), c.items) << "cut at " << cut;
    }
    std::vector<std::size_t> every;
    // Cutting at every inner position leaves single bytes: a 9-byte body gets 8 cuts and 9 pieces.
    for (std::size_t i = 1; i < c.body.size(); ++i) every.push_back(i);
    EXPECT_EQ(read_body(c.body, every), c.items);
  }
}

TEST(SseReader, NotesTheDoneMark) {
  SseReader reader;
  reader.feed(bytes("data: 1\n\n"));
  EXPECT_FALSE(reader.saw_done());
  // The mark counts even with extra spaces around it.
  reader.feed(bytes("data:  [DONE] \n\n"));
  EXPECT_TRUE(reader.saw_done());
  EXPECT_FALSE(reader.finished());  // the stream ends with the body, not with the mark
}

TEST(SseReader, HandsOutQueuedEventsBeforeAFailureOrAStop) {
  SseReader failing;
  failing.feed(bytes("data: 1\n\ndata: 2\n\ndata: {\"cut"));
  failing.fail(core::FailureKind::unreachable, "connection reset.");
  // Finished means that no more input is read; queued items can still be taken. The half-received
  // third event is dropped.
  EXPECT_TRUE(failing.finished());
  EXPECT_EQ(drain(failing),
            (std::vector<std::string>{
                "1", "2", "error: The AI connection was interrupted: connection reset."}));

  SseReader stopped;
  stopped.feed(bytes("data: 1\n\n"));
  stopped.stop();
  stopped.feed(bytes("data: 2\n\n"));  // nothing is read after the stop
  EXPECT_EQ(drain(stopped), (std::vector<std::string>{"1", "stopped"}));
}

TEST(SseReader, GivesUpOnAnEventPastItsLimit) {
  SseReader reader(64);
  reader.feed(bytes("data: 1\n\n"));
  // An open event of 107 bytes passes the limit of 64 without waiting for its end, and the event
  // queued before it is still handed out.
  reader.feed(bytes("data: \"" + std::string(100, 'x')));
  EXPECT_TRUE(reader.finished());
  EXPECT_EQ(drain(reader),
            (std::vector<std::string>{"1", "error: " + std::string(kOversizedEventText)}));
  // A large body of small events is no problem.
  SseReader many(64);
  std::string body;
  // The body comes to 990 bytes in one feed, so the limit of 64 must apply to each event and not
  // to the input.
  for (int i = 0; i < 100; ++i) body += "data: " + std::to_string(i) + "\n\n";
  many.feed(bytes(body));
  many.end();
  EXPECT_EQ(drain(many).size(), 100u);
}

TEST(SseReader, ReadsDataValues) {
  EXPECT_EQ(read_sse_data("event: a\r\ndata: x\r\ndata:y\r\nDATA: z\r\n"),
            (std::vector<std::string>{"x", "y"}));
  // An empty value is still a value, and the last line needs no line end.
  EXPECT_EQ(read_sse_data("data:"), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace lumivane::core::ai
