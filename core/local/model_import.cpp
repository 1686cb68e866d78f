/*
 * Brings files from the user's disk into the model store by content alone. Catalogue entries with
 * a recorded size and digest form the wanted list; each chosen path is listed and sifted by size,
 * and what remains is copied into the staging folder while being hashed. Only a copy that fits an
 * entry is renamed to its download place; other copies are removed. Sifting by size first means
 * that files of any other size are not read at all.
 */
#include "core/local/model_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <span>
#include <vector>

#include "core/files/file_io.h"
#include "core/local/sha256.h"

namespace lumivane::core::local {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 20;
// Files below a chosen folder are taken down to three folders deep.
constexpr int kListDepth = 4;

// Every name a staging copy of this process has used; two imports at once never share a
// copy.
std::atomic<std::uint64_t> staging_names{0};

// Entries lacking a size or a digest are left out here, which is what lets size_matches and
// matching dereference both without a test. The list holds pointers, not copies, so the entries
// must stay put while it is in use.
std::vector<const FileEntry*> candidates(const ModelStore& store, const Catalog& catalog) {
  std::vector<const FileEntry*> out;
  for (const Part& part : catalog.parts) {
    const std::vector<FileEntry>* files = part_files_for_platform(part, store.platform);
    if (files == nullptr) continue;
    for (const FileEntry& file : *files) {
      if (file.bytes && file.sha256) out.push_back(&file);
    }
  }
  return out;
}

bool size_matches(const std::vector<const FileEntry*>& files, std::uint64_t bytes) {
  for (const FileEntry* f : files) {
    if (*f->bytes == bytes) return true;
  }
  return false;
}

const FileEntry* matching(const std::vector<const FileEntry*>& files, std::uint64_t bytes,
                          const std::string& sha256) {
  for (const FileEntry* f : files) {
    if (*f->bytes == bytes && *f->sha256 == sha256) return f;
  }
  return nullptr;
}

struct Copied {
  std::string sha256;
  std::uint64_t bytes = 0;
};

// Copies `source` to `target`, hashing what it reads; `copied` is told the bytes so far
// after each chunk.
std::expected<Copied, std::string> copy_hashing(const fs::path& source, const fs::path& target,
                                                const std::function<void(std::uint64_t)>& copied) {
  // O_NOFOLLOW makes the open fail when the last component of the path is a symbolic link; the
  // target below is opened under the same rule.
  const int in_fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in_fd < 0) return std::unexpected(core::files::storage_error_text(errno));
  core::files::UniqueFd in(in_fd);
  const int out_fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out_fd < 0) return std::unexpected(core::files::storage_error_text(errno));
  core::files::UniqueFd out(out_fd);

  Sha256 hash;
  std::vector<std::uint8_t> buffer(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    // A signal that interrupts the read before any byte arrives is no failure, so the read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(core::files::storage_error_text(errno));
    if (got == 0) break;
    const std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(got));
    hash.update(chunk);
    if (const int error = core::files::write_all(out.get(), chunk); error != 0) {
      return std::unexpected(core::files::storage_error_text(error));
    }
    total += chunk.size();
    copied(total);
  }
  // The data is flushed before move_into_place gives the copy its final name, so a crash cannot
  // leave that name on content that never reached the disk. The explicit close brings out an error
  // that a destructor could not return.
  if (::fsync(out.get()) != 0) return std::unexpected(core::files::storage_error_text(errno));
  if (const int error = out.close(); error != 0)
    return std::unexpected(core::files::storage_error_text(error));
  return Copied{hash.finish(), total};
}

std::expected<void, std::string> move_into_place(const fs::path& copy, const fs::path& place) {
  std::error_code ec;
  fs::create_directories(place.parent_path(), ec);
  if (ec) return std::unexpected(core::files::storage_error_text(ec.value()));
  // The rename replaces the destination in one step, so no half-written file is ever seen under
  // the final name. It fails across filesystems, so staging folder and destination must share one.
  if (::rename(copy.c_str(), place.c_str()) != 0) {
    return std::unexpected(core::files::storage_error_text(errno));
  }
  core::files::sync_folder(place.parent_path());
  return {};
}

std::expected<std::vector<std::string>, std::string> import_one(
    const ModelStore& store, const std::vector<const FileEntry*>& wanted, const fs::path& chosen,
    const ImportProgressSink& progress) {
  auto listed = list_files(chosen, kListDepth);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<ListedFile> kept;
  std::uint64_t total = 0;
  for (ListedFile& f : *listed) {
    // The total counts only the files kept: with files of 10, 20 and 30 bytes and wanted sizes of
    // 10 and 30, it is 40.
    if (!size_matches(wanted, f.bytes)) continue;
    total += f.bytes;
    kept.push_back(std::move(f));
  }
  const fs::path staging = import_staging_dir(store);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(core::files::storage_error_text(ec.value()));

  std::vector<std::string> names;
  std::uint64_t done_before = 0;
  for (const ListedFile& f : kept) {
    // The process id keeps apart the copies of different processes, the counter those within this
    // one.
    const fs::path copy = staging / (std::to_string(::getpid()) + "-" +
                                     std::to_string(staging_names.fetch_add(1)) + ".part");
    auto copied = copy_hashing(f.path, copy, [&](std::uint64_t so_far) {
      // With kept files of 10 and 30 bytes, half of the second reports 10 + 15 = 25 of 40.
      progress(done_before + so_far, total);
    });
    if (!copied) return std::unexpected(std::move(copied.error()));
    // The size compared is the number of bytes actually copied, since the source may have changed
    // after it was listed.
    const FileEntry* entry = matching(wanted, copied->bytes, copied->sha256);
    if (entry == nullptr) {
      fs::remove(copy, ec);
    } else if (file_complete(store, *entry)) {
      // The store already has this file, so the copy is redundant, but its name is still reported
      // to the caller.
      fs::remove(copy, ec);
      names.push_back(entry->name);
    } else {
      if (auto moved = move_into_place(copy, *downloaded_file_path(store, *entry)); !moved) {
        return std::unexpected(std::move(moved.error()));
      }
      names.push_back(entry->name);
    }
    done_before += f.bytes;
  }
  return names;
}

}  // namespace

fs::path import_staging_dir(const ModelStore& store) {
  return store.modelsDir / "import";
}

std::expected<std::vector<std::string>, std::string> import_model_files(
    const ModelStore& store, const Catalog& catalog, const std::vector<fs::path>& chosen,
    const ImportProgressSink& progress) {
  const std::vector<const FileEntry*> wanted = candidates(store, catalog);
  std::vector<std::string> names;
  for (const fs::path& path : chosen) {
    // Each path has its own counters, so progress starts again from zero for the next one.
    auto found = import_one(store, wanted, path, progress);
    if (!found) return std::unexpected(std::move(found.error()));
    names.insert(names.end(), found->begin(), found->end());
  }
  return names;
}

}  // namespace lumivane::core::local
