#pragma once

// How far the bytes a connection has received go towards a whole request, read as
// cpp-httplib (0.11) will read the same request: a head whose lines end at "\n" and whose
// end is an empty "\r\n" line, then a body framed by Transfer-Encoding: chunked (first),
// else by Content-Length, else, for a POST, by the end of the stream. The connection layer
// waits for the whole request this way without holding a worker; whatever is not framed as
// expected is handed on at once, for cpp-httplib to answer.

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
};

// Reads the head at the start of `data`, which head_complete() accepts. A declared length
// over `max_body` is not waited for: the request is refused from its head.
RequestHead read_request_head(std::string_view data, std::uint64_t max_body);

// Scans a chunked body from `scanned` (a chunk's start, 0 at first) and moves `scanned` on
// over the chunks that have arrived whole. `complete` once the last chunk and its trailer
// are there, `malformed` when it cannot be a chunked body or would pass `max_body`.
enum class ChunkedProgress { incomplete, complete, malformed };
ChunkedProgress scan_chunked_body(std::string_view body, std::size_t& scanned,
                                  std::uint64_t max_body);

}  // namespace lumivane::core::mcp
