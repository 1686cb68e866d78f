#pragma once

// The catalogue as the runtime uses it on this computer: the platform key, look-ups by
// id, and the files and programs of a part for one platform. Look-ups scan the short
// lists in catalogue order and compare ids exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/local/catalog.h"

namespace lumivane::core::local {

using ::lumivane::local::Catalog;
using ::lumivane::local::FileEntry;
using ::lumivane::local::InstallKind;
using ::lumivane::local::Marker;
using ::lumivane::local::Pack;
using ::lumivane::local::PackKind;
using ::lumivane::local::Part;

// This build's platform key: the operating system and the processor family.
#if defined(__x86_64__)
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kPlatformKey = "linux-aarch64";
#else
#error "no platform key for this processor"
#endif

// The key whose lists serve every platform that has none of its own.
inline constexpr std::string_view kAnyPlatform = "any";

const Pack* find_pack(const Catalog& catalog, std::string_view id);
const Part* find_part(const Catalog& catalog, std::string_view id);

// The part's files for `platform`, else for "any", else null. A key that is present
// with an empty list counts as found. The pointer lives as long as `part`.
const std::vector<FileEntry>* part_files_for_platform(const Part& part, std::string_view platform);
// The part's program for `platform`, else for "any", else null.
const std::string* part_entry_for_platform(const Part& part, std::string_view platform);

// Every part of the pack is in the catalogue and has files for the platform (or "any").
// A pack without parts is supported; against a catalogue without parts, none is.
bool pack_supported(const Pack& pack, const Catalog& catalog, std::string_view platform);

// The files of all the pack's parts for the platform, part by part in the pack's order,
// each content kept only at its first listing. Contents are told apart by their digest;
// a file whose digest is not recorded is told apart by its name. Parts missing from the
// catalogue add nothing.
std::vector<FileEntry> unique_pack_files(const Pack& pack, const Catalog& catalog,
                                         std::string_view platform);

// The first of `files` whose address, size or digest the catalogue has not recorded, or
// null. Such a file can be neither fetched nor checked, so its pack is never downloaded.
const FileEntry* first_unrecorded_file(const std::vector<FileEntry>& files);

// The refusal of a pack with such a file: "{pack} cannot be downloaded by this version:
// the catalogue does not yet record the address and checksum of {file}."
std::string unrecorded_download_text(const Pack& pack, const FileEntry& file);

// Why this build cannot download the pack on `platform`, the sentence its download job
// fails with at once; none when it can: "{pack} is not available for this computer
// ({platform})." for an unsupported pack, else the unrecorded file's refusal.
std::optional<std::string> download_refusal(const Pack& pack, const Catalog& catalog,
                                            std::string_view platform);

}  // namespace lumivane::core::local
