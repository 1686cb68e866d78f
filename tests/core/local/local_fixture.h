#pragma once

// Small catalogues and model stores for the local pack tests: files made from given
// bytes, with their real size and SHA-256, placed in the store or only listed.

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/local/catalog_use.h"
#include "core/local/sha256.h"
#include "core/local/store.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lumivane::testing {

namespace local = ::lumivane::core::local;

inline std::string sha256_of(std::string_view bytes) {
  local::Sha256 h;
  h.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return h.finish();
}

// A recorded file entry for `bytes`, fetched from `url`.
inline local::FileEntry file_entry(std::string name, std::string_view bytes,
                                   std::string url = "https://files.test.example/f/") {
  if (url.ends_with('/')) url += name;
  return {std::move(name), std::move(url), bytes.size(), sha256_of(bytes)};
}

inline local::Part part(std::string id, local::InstallKind install,
                        std::vector<local::FileEntry> files,
                        std::string platform = "linux-x86_64") {
  local::Part p;
  p.id = std::move(id);
  p.name = p.id + " part";
  p.install = install;
  p.files[platform] = std::move(files);
  return p;
}

inline local::Pack pack(std::string id, std::vector<std::string> parts,
                        local::PackKind kind = local::PackKind::assistant, std::uint32_t rank = 1,
                        std::uint64_t ram = 1'000'000'000) {
  local::Pack p;
  p.id = std::move(id);
  p.name = p.id + " pack";
  p.kind = kind;
  p.parts = std::move(parts);
  p.rank = rank;
  p.ramBytes = ram;
  return p;
}

// A models folder of its own.
class StoreDir {
 public:
  StoreDir() : store_{dir_.path() / "models", "linux-x86_64"} {}
  const local::ModelStore& store() const { return store_; }
  const std::filesystem::path& root() const { return dir_.path(); }

  // The file as a complete download.
  void put(const local::FileEntry& file, std::string_view bytes) const {
    write_file(*local::downloaded_file_path(store_, file), bytes);
  }
  // The file as a partial download holding `bytes`.
  void put_partial(const local::FileEntry& file, std::string_view bytes) const {
    write_file(local::partial_file_path(*local::downloaded_file_path(store_, file)), bytes);
  }

 private:
  TempDir dir_;
  local::ModelStore store_;
};

// One entry of an archive that a test writes.
struct ArchiveEntry {
  enum class Type { file, folder, symlink, hardlink };
  std::string name;
  Type type = Type::file;
  std::string data;  // a file's content, or a link's target
  int perm = 0644;
};

// Writes `entries` as a ZIP (`zip`) or a gzip-compressed pax TAR; answers the bytes.
inline std::string make_archive(bool zip, const std::vector<ArchiveEntry>& entries) {
  struct archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const ArchiveEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.perm));
    switch (e.type) {
      case ArchiveEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Type::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Type::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.type == ArchiveEntry::Type::file) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace lumivane::testing
