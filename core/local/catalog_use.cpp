/*
 * Works out whether a pack can be downloaded on a platform and which files that takes.
 * download_refusal ties the steps together: it tests support, gathers the files, then looks for
 * one that is not fully recorded. Pointers returned here point into the catalogue, part or list
 * passed in, so they must not outlive it.
 */
#include "core/local/catalog_use.h"

#include <algorithm>
#include <set>

namespace lumivane::core::local {

namespace {

// The platform's own entry hides the "any" entry; the two are never merged. With "any" listing one
// file and the platform an empty list, the result is the empty list.
template <class Map>
const typename Map::mapped_type* for_platform(const Map& map, std::string_view platform) {
  if (auto it = map.find(std::string(platform)); it != map.end()) return &it->second;
  if (auto it = map.find(std::string(kAnyPlatform)); it != map.end()) return &it->second;
  return nullptr;
}

}  // namespace

const Pack* find_pack(const Catalog& catalog, std::string_view id) {
  for (const Pack& p : catalog.packs) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const Part* find_part(const Catalog& catalog, std::string_view id) {
  for (const Part& p : catalog.parts) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const std::vector<FileEntry>* part_files_for_platform(const Part& part, std::string_view platform) {
  return for_platform(part.files, platform);
}

const std::string* part_entry_for_platform(const Part& part, std::string_view platform) {
  return for_platform(part.entry, platform);
}

bool pack_supported(const Pack& pack, const Catalog& catalog, std::string_view platform) {
  // Needed because all_of is true for a pack without parts, which would otherwise pass against an
  // empty catalogue.
  if (catalog.parts.empty()) return false;
  return std::all_of(pack.parts.begin(), pack.parts.end(), [&](const std::string& id) {
    const Part* part = find_part(catalog, id);
    return part != nullptr && part_files_for_platform(*part, platform) != nullptr;
  });
}

std::vector<FileEntry> unique_pack_files(const Pack& pack, const Catalog& catalog,
                                         std::string_view platform) {
  std::vector<FileEntry> out;
  std::set<std::string> seen;
  for (const std::string& id : pack.parts) {
    const Part* part = find_part(catalog, id);
    // Skipped silently, so the list is complete only for a pack that pack_supported accepts.
    if (part == nullptr) continue;
    const std::vector<FileEntry>* files = part_files_for_platform(*part, platform);
    if (files == nullptr) continue;
    for (const FileEntry& f : *files) {
      // The prefixes stop a name from matching a digest. Two names with one digest give one file,
      // the first; the same file listed once with and once without a digest is kept twice.
      const std::string key = f.sha256 ? "sha256:" + *f.sha256 : "name:" + f.name;
      if (seen.insert(key).second) out.push_back(f);
    }
  }
  return out;
}

const FileEntry* first_unrecorded_file(const std::vector<FileEntry>& files) {
  for (const FileEntry& f : files) {
    if (!f.recorded()) return &f;
  }
  return nullptr;
}

std::string unrecorded_download_text(const Pack& pack, const FileEntry& file) {
  return pack.name +
         " cannot be downloaded by this version: the catalogue does not yet record the address "
         "and checksum of " +
         file.name + ".";
}

std::optional<std::string> download_refusal(const Pack& pack, const Catalog& catalog,
                                            std::string_view platform) {
  // Must come first: unique_pack_files skips missing parts, so an unsupported pack could otherwise
  // seem downloadable.
  if (!pack_supported(pack, catalog, platform)) {
    return pack.name + " is not available for this computer (" + std::string(platform) + ").";
  }
  const std::vector<FileEntry> files = unique_pack_files(pack, catalog, platform);
  if (const FileEntry* unrecorded = first_unrecorded_file(files)) {
    return unrecorded_download_text(pack, *unrecorded);
  }
  return std::nullopt;
}

}  // namespace lumivane::core::local
