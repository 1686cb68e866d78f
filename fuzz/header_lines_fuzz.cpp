// Feeds arbitrary bytes, cut at line ends, to the response header reader as the transfer
// library would hand them over. It must never crash, and every name and value it keeps
// is valid UTF-8; a value holds no line end.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/net/header_lines.h"
#include "protocol/text/utf8.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<core::net::Header> headers;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    core::net::add_header_line(headers, rest.substr(0, length));
    rest.remove_prefix(length);
  }
  for (const core::net::Header& h : headers) {
    if (!text::is_valid_utf8(h.name) || !text::is_valid_utf8(h.value)) std::abort();
    if (h.name.find('\n') != std::string::npos || h.value.find('\n') != std::string::npos)
      std::abort();
  }
  return 0;
}
