#pragma once

// How far the bytes a connection has received go towards a whole request: a head whose
// end is an empty "\r\n" line, then a body framed by Transfer-Encoding: chunked, else by
// Content-Length, else, for a POST, by the end of the stream. The connection layer waits
// for the whole request this way without holding a worker. A head or a chunked body that
// HTTP/1.1 (RFC 9112) does not let through is refused here, so that this reading and
// cpp-httplib's (0.11), which lets more through, never take the same bytes for different
// requests: lines that cpp-httplib would drop (folded, without a colon, without "\r"),
// a name that is no token, a second Host or Authorization, a length that is not digits
// alone (cpp-httplib decodes "%34%30" to 40), a body framed two ways, a transfer coding
// other than chunked alone, a chunk whose size is no hex number or whose data does not
// end at its line end. A chunked body over the limit is refused as soon as that shows.
// What is otherwise not framed as expected is handed on at once, for cpp-httplib to
// answer.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumivane::core::mcp {

// Whether `data` begins with a whole request head.
bool head_complete(std::string_view data);

enum class BodyKind {
  none,         // nothing to wait for: no body, or one not framed as expected
  length,       // Content-Length bytes
  chunked,      // chunks up to the last one and its trailer
  until_close,  // a POST that declares neither: its body ends with the stream
};

struct RequestHead {
  std::size_t head_bytes = 0;  // up to and with the empty line
  BodyKind body = BodyKind::none;
  std::uint64_t length = 0;  // BodyKind::length
  // The "Expect: 100-continue" line, when there is one: [offset, offset + size) of `data`.
  std::size_t expect_offset = 0;
  std::size_t expect_size = 0;
  // The status of the answer to a request that is refused, 0 for one that is read: 400
  // for a head (or chunked body) that breaks HTTP/1.1's rules, 501 for a transfer coding
  // this server does not decode, 413 for a chunked body over the limit. A refused request
  // is answered at once and its connection ends.
  int refusal = 0;
};

// Reads the head at the start of `data`, which head_complete() accepts. A declared length
// over `max_body` is not waited for: the request is refused from its head.
RequestHead read_request_head(std::string_view data, std::uint64_t max_body);

// Scans a chunked body from `scanned` (a chunk's start, 0 at first) and moves `scanned` on
// over the chunks that have arrived whole. `complete` once the last chunk and its trailer
// are there, `malformed` when it cannot be a chunked body (a 400), `too_large` when it
// would pass `max_body`.
enum class ChunkedProgress { incomplete, complete, malformed, too_large };
ChunkedProgress scan_chunked_body(std::string_view body, std::size_t& scanned,
                                  std::uint64_t max_body);

}  // namespace lumivane::core::mcp
