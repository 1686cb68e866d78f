#pragma once

// The manifest of a workspace archive: the entry "lumivane-workspace.json" that names
// the application, the format and its version, and carries the workspace document and
// one record per image entry. Written compact with its keys in the order below; read in
// either form of a record (an object whose five keys may come in any order, unknown
// keys skipped and a repeated key refused, or an array of exactly five values). The
// reader tests form only; what the values must be is the restore's to test.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/workspace/archive_file_record.h"
#include "protocol/workspace/workspace.h"

namespace lumivane::workspace {

inline constexpr std::string_view kManifestEntry = "lumivane-workspace.json";
inline constexpr std::string_view kManifestApplication = "Lumivane";
inline constexpr std::string_view kManifestFormat = "workspace";
inline constexpr std::uint32_t kManifestVersion = 1;

struct Manifest {
  std::string application;
  std::string format;
  std::uint32_t version = 0;
  Workspace workspace;
  std::vector<FileRecord> files;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The compact JSON text, or the checker's reason when a member would not read back.
json::Result<std::string> write_manifest_json(const Manifest& manifest);

// One manifest from the whole text, optional JSON whitespace around it.
json::Result<Manifest> read_manifest_json(std::span<const std::uint8_t> bytes);

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct Record<workspace::Manifest> {
  using R = workspace::Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::tuple{
      field("application", &R::application), field("format", &R::format),
      field("version", &R::version), field("workspace", &R::workspace), field("files", &R::files)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::Manifest);
