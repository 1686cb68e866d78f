/*
 * Hints that the whole 2 MiB stretches inside a buffer should get huge pages; the result of the
 * call is ignored.
 */
#include "core/files/byte_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace lumivane::core::files {

void advise_huge_pages(ByteBuffer& buffer) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t end = begin + buffer.size();
  // Start rounds up, end down: 3 to 9 MiB advises 4 to 8.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)buffer;
#endif
}

}  // namespace lumivane::core::files
