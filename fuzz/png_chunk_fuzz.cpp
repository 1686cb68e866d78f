// Walks arbitrary bytes as a PNG to insert the notice's text chunk. It never fails: the
// output is the input unchanged, or the input with exactly one chunk of the expected
// length placed before a chunk that starts "IEND".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "core/archive/research_notice.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> png(data, size);
  constexpr std::string_view keyword = "Disclaimer";
  constexpr std::string_view text = "For research use only.";
  const std::vector<std::uint8_t> out = core::archive::insert_png_text_chunk(png, keyword, text);
  if (std::equal(out.begin(), out.end(), png.begin(), png.end())) return 0;
  const std::size_t chunk = 12 + keyword.size() + 1 + text.size();
  if (out.size() != size + chunk) std::abort();
  // The chunk went in at some `start` at or before the first byte that differs (its own
  // first bytes may equal what follows it), where the input has a chunk typed "IEND".
  const auto first_difference = std::mismatch(png.begin(), png.end(), out.begin()).first;
  const std::size_t at = static_cast<std::size_t>(first_difference - png.begin());
  for (std::size_t start = at; start >= 8 && start + chunk >= at; --start) {
    const bool fits =
        std::equal(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(start), out.begin()) &&
        std::equal(png.begin() + static_cast<std::ptrdiff_t>(start), png.end(),
                   out.begin() + static_cast<std::ptrdiff_t>(start + chunk));
    if (fits && start + 8 <= size &&
        std::string_view(reinterpret_cast<const char*>(data) + start + 4, 4) == "IEND") {
      return 0;
    }
  }
  std::abort();
}
