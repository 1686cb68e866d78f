// Reads arbitrary bytes as an import archive: the directory check and the expansion with
// the import's limits must refuse or expand, never crash, and never hand on more than the
// limits allow.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/archive/zip_reader.h"
#include "core/archive/zip_source.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const core::archive::MemoryZipSource source(bytes);
  // Small limits keep each run quick while exercising every refusal.
  const core::archive::ZipLimits limits{
      .max_entries = 64, .max_entry_bytes = 1 << 20, .max_total_bytes = 4 << 20};
  const std::atomic<bool> stop = false;
  auto expanded = core::archive::expand_zip_for_import(source, stop, limits, {});
  if (!expanded) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *expanded) {
    if (entry.bytes.size() > limits.max_entry_bytes) std::abort();
    total += entry.bytes.size();
  }
  if (total > limits.max_total_bytes) std::abort();
  return 0;
}
