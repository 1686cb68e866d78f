// Reads arbitrary bytes as the manifest of a workspace archive, then runs the restore's
// checks of its records and its workspace. A manifest that reads writes as text that
// reads back to the same manifest; the checks must pass or refuse, never crash; a record
// list that passes the entry check names only canonical image entries.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "protocol/text/utf8.h"
#include "protocol/workspace/archive_check.h"
#include "protocol/workspace/archive_manifest.h"

using namespace lumivane;
using namespace lumivane::workspace;

namespace {

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool canonical(const FileRecord& record) {
  const std::string_view name = record.name;
  return name.size() == 74 && name.starts_with("dicom/") && name.ends_with(".dcm") &&
         is_lower_hex(name.substr(6, 64)) && record.hash.size() == 64 && is_lower_hex(record.hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = read_manifest_json(std::span(data, size));
  if (!manifest) {
    if (!text::is_valid_utf8(manifest.error().message())) std::abort();
    return 0;
  }
  if (!has_invalid_image_entry(manifest->files)) {
    for (const FileRecord& record : manifest->files) {
      if (!canonical(record)) std::abort();
    }
  }
  if (collect_file_record_names(manifest->files).size() > manifest->files.size()) std::abort();
  if (collect_file_record_sop_uids(manifest->files).size() > manifest->files.size()) std::abort();
  (void)check_archive_workspace(manifest->workspace);
  (void)collect_archive_image_refs(manifest->workspace);

  auto written = write_manifest_json(*manifest);
  if (!written) return 0;
  if (!text::is_valid_utf8(*written)) std::abort();
  auto again = read_manifest_json(
      std::span(reinterpret_cast<const std::uint8_t*>(written->data()), written->size()));
  if (!again) std::abort();
  auto rewritten = write_manifest_json(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
