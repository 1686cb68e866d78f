// Parses arbitrary text as an address and shows it. Whatever user information the parser
// finds, the display must leave out; neither may crash on any input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/net/url.h"
#include "protocol/text/url_display.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = text::without_userinfo(text);
  const auto url = core::net::parse_url(text);
  if (!url) return 0;
  if (!text::url_authority_start(text)) std::abort();
  if (url->user.empty() && !url->password) return 0;
  // User information found: the display must have cut the text, and what it kept as the
  // authority holds no "@".
  if (shown == text) std::abort();
  const std::size_t start = text::url_authority_start(shown).value_or(0);
  const std::size_t end = shown.find_first_of("/?#", start);
  if (std::string_view(shown).substr(start, end - start).find('@') != std::string_view::npos) {
    std::abort();
  }
  return 0;
}
