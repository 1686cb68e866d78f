// Reads arbitrary bytes as what an MCP client sends on a connection, as the connection
// layer reads it before any worker does: whether the head is whole, how it frames its
// body, and the chunks of a chunked body, scanned in two parts as they may arrive. The
// framing never points past what arrived, a refused head frames no body, and a scan in
// parts ends as a scan of the whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/mcp/request_framing.h"

using namespace lumivane::core::mcp;

namespace {

constexpr std::uint64_t kMaxBody = 6000000;

ChunkedProgress scan_in_parts(std::string_view body, std::size_t split, std::size_t& scanned) {
  scanned = 0;
  const ChunkedProgress first = scan_chunked_body(body.substr(0, split), scanned, kMaxBody);
  if (first != ChunkedProgress::incomplete) return first;
  return scan_chunked_body(body, scanned, kMaxBody);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!head_complete(input)) return 0;
  const RequestHead head = read_request_head(input, kMaxBody);
  if (head.head_bytes > input.size() || head.expect_offset + head.expect_size > head.head_bytes ||
      (head.body == BodyKind::length && (head.length == 0 || head.length > kMaxBody)) ||
      (head.refusal != 0 && head.body != BodyKind::none)) {
    std::abort();
  }
  if (head.body != BodyKind::chunked) return 0;
  const std::string_view body = input.substr(head.head_bytes);
  std::size_t whole = 0;
  const ChunkedProgress at_once = scan_chunked_body(body, whole, kMaxBody);
  std::size_t parts = 0;
  const ChunkedProgress in_parts = scan_in_parts(body, data[0] * body.size() / 256, parts);
  if (at_once != in_parts || whole > body.size() ||
      (at_once == ChunkedProgress::complete && whole != parts)) {
    std::abort();
  }
  return 0;
}
