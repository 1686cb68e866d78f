// Opens arbitrary bytes as a share file: the first byte gives the length of the key text
// that follows it, the rest is the file. Every check must refuse or open, never crash, and
// an opened archive has exactly the length its header declares.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/workspace/share_file.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t key_length = std::min<std::size_t>(data[0], size - 1);
  const std::string_view key(reinterpret_cast<const char*>(data + 1), key_length);
  const std::span<const std::uint8_t> file(data + 1 + key_length, size - 1 - key_length);
  auto opened = core::workspace::open_share_file(file, key);
  if (!opened) return 0;
  std::uint64_t declared = 0;
  for (int i = 0; i < 8; ++i) declared = declared << 8 | file[113 + i];
  if (opened->size() != declared) std::abort();
  return 0;
}
