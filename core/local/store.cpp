/*
 * Works out from the disk which of the catalogue's files, parts and packs are present, and deletes
 * a pack while sparing what other packs need. Paths come from a file's digest or a part's id; the
 * file checks compare sizes at those paths with the catalogue, and the part and pack checks build
 * on them. Nothing is cached, so two calls can differ while a job writes. The deletion goes by the
 * same checks and tries the named locks of packs, parts and files without waiting for them.
 */
#include "core/local/store.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "core/files/file_io.h"
#include "core/local/named_lock.h"

namespace lumivane::core::local {

namespace fs = std::filesystem;

namespace {

// Follows links, unlike `folder_present`. An empty answer never equals a byte count, so callers
// can compare the result directly with the catalogue's size.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

bool folder_present(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// Whether any of the parts named by `ids` has bytes of a file on disk.
bool has_bytes_on_disk(const ModelStore& store, const Catalog& catalog,
                       const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const Part* part = find_part(catalog, id);
    if (part == nullptr) continue;
    if (const auto* files = part_files_for_platform(*part, store.platform)) {
      for (const FileEntry& f : *files) {
        if (downloaded_bytes(store, f) > 0) return true;
      }
    }
  }
  return false;
}

bool listed_by_other_pack(const Catalog& catalog, const Pack& pack, const std::string& part_id) {
  return std::any_of(catalog.packs.begin(), catalog.packs.end(), [&](const Pack& other) {
    return other.id != pack.id &&
           std::find(other.parts.begin(), other.parts.end(), part_id) != other.parts.end();
  });
}

void remove_ignoring(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::optional<fs::path> downloaded_file_path(const ModelStore& store, const FileEntry& file) {
  if (!file.sha256) return std::nullopt;
  return store.modelsDir / "files" / *file.sha256 / file.name;
}

fs::path partial_file_path(const fs::path& path) {
  fs::path out = path;
  out += ".part";
  return out;
}

fs::path part_dir(const ModelStore& store, std::string_view part_id) {
  return store.modelsDir / "parts" / std::string(part_id);
}

fs::path part_temp_dir(const ModelStore& store, std::string_view part_id) {
  return store.modelsDir / "parts" / ("." + std::string(part_id) + ".tmp");
}

fs::path part_marker_path(const ModelStore& store, std::string_view part_id) {
  return part_dir(store, part_id) / ".installed";
}

std::optional<fs::path> part_entry_path(const ModelStore& store, const Part& part) {
  const std::string* entry = part_entry_for_platform(part, store.platform);
  if (entry == nullptr) return std::nullopt;
  return part_dir(store, part.id) / *entry;
}

fs::path venv_python_path(const fs::path& venv) {
  return venv / "bin" / "python";
}

bool file_complete(const ModelStore& store, const FileEntry& file) {
  const auto path = downloaded_file_path(store, file);
  if (!path || !file.bytes) return false;
  // Only the size is compared; no content is hashed, which keeps the check quick for large files.
  return regular_file_size(*path) == *file.bytes;
}

std::uint64_t downloaded_bytes(const ModelStore& store, const FileEntry& file) {
  const auto path = downloaded_file_path(store, file);
  if (!path || !file.bytes) return 0;
  // A complete file counts before a partial one. With a catalogue size of 100, a partial file of
  // 40 counts as 40 and one of 120 as 100.
  if (regular_file_size(*path) == *file.bytes) return *file.bytes;
  if (const auto partial = regular_file_size(partial_file_path(*path))) {
    return std::min(*partial, *file.bytes);
  }
  return 0;
}

std::optional<Marker> expected_marker(const ModelStore& store, const Part& part) {
  const std::vector<FileEntry>* files = part_files_for_platform(part, store.platform);
  if (files == nullptr) return std::nullopt;
  Marker marker{store.platform, {}};
  // The digests follow the catalogue's order, and a file without one still keeps its place in the
  // list.
  for (const FileEntry& f : *files) marker.files.push_back(f.sha256.value_or(""));
  return marker;
}

bool part_installed(const ModelStore& store, const Part& part) {
  const std::vector<FileEntry>* files = part_files_for_platform(part, store.platform);
  if (files == nullptr) return false;
  for (const FileEntry& f : *files) {
    if (!file_complete(store, f)) return false;
  }
  if (part.install == InstallKind::none) return true;
  std::ifstream in(part_marker_path(store, part.id), std::ios::binary);
  if (!in) return false;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto marker = ::lumivane::local::read_install_marker(text);
  // A marker written for other digests or another platform differs from the expected one, so after
  // such a catalogue change the part counts as not installed.
  return marker && *marker == expected_marker(store, part);
}

PackState pack_state(const ModelStore& store, const Pack& pack, const Catalog& catalog) {
  // `all_of` is true for an empty list, so a pack without parts counts as installed; an id the
  // catalogue does not know keeps a pack from being installed.
  const bool all_installed = std::all_of(pack.parts.begin(), pack.parts.end(), [&](auto& id) {
    const Part* part = find_part(catalog, id);
    return part != nullptr && part_installed(store, *part);
  });
  if (all_installed) return {PackInstallState::installed, 0};

  // Shared parts may be on disk for another pack's sake and so do not decide here. If one pack has
  // x and r and another y and r, a downloaded r alone leaves both missing.
  std::vector<std::string> examined;
  for (const std::string& id : pack.parts) {
    if (!listed_by_other_pack(catalog, pack, id)) examined.push_back(id);
  }
  if (examined.empty()) examined = pack.parts;

  bool partial = has_bytes_on_disk(store, catalog, examined);
  for (const std::string& id : examined) {
    const Part* part = find_part(catalog, id);
    if (part != nullptr && part->install != InstallKind::none &&
        folder_present(part_dir(store, id))) {
      partial = true;
    }
  }
  if (!partial) return {PackInstallState::missing, 0};
  std::uint64_t bytes = 0;
  // The byte count covers the shared parts too, although they may not have decided the state.
  for (const FileEntry& f : unique_pack_files(pack, catalog, store.platform)) {
    bytes += downloaded_bytes(store, f);
  }
  return {PackInstallState::partial, bytes};
}

std::uint64_t remaining_bytes(const ModelStore& store, const Pack& pack, const Catalog& catalog) {
  std::uint64_t remaining = 0;
  for (const FileEntry& f : unique_pack_files(pack, catalog, store.platform)) {
    // `downloaded_bytes` is at most the catalogue size, and 0 when there is none, so this unsigned
    // subtraction cannot wrap.
    remaining += f.bytes.value_or(0) - downloaded_bytes(store, f);
  }
  return remaining;
}

std::optional<std::uint64_t> free_disk_space(const fs::path& path) {
  std::error_code ec;
  fs::path existing = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  while (!fs::exists(existing, ec)) {
    // At the root no relative part is left to strip, and the climb must end there because the root
    // is its own parent.
    if (!existing.has_relative_path()) return std::nullopt;
    existing = existing.parent_path();
  }
  const fs::path canonical = fs::canonical(existing, ec);
  if (ec) return std::nullopt;
  struct statvfs disk {};
  if (::statvfs(canonical.c_str(), &disk) != 0) return std::nullopt;
  // `f_bavail` leaves out blocks reserved for privileged users, and the count is in units of
  // `f_frsize`. It is widened first so that the product is computed in 64 bits.
  return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

namespace {

std::expected<void, std::string> list_into(const fs::path& path, int depth,
                                           std::vector<ListedFile>& out) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return std::unexpected(core::files::storage_error_text(ec.value()));
  if (fs::is_symlink(status)) return {};
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected(core::files::storage_error_text(ec.value()));
    out.push_back({path.string(), false, size});
    return {};
  }
  // With depth 1 the entries of the folder are visited with depth 0: files among them are still
  // listed, but folders are no longer entered.
  if (!fs::is_directory(status) || depth <= 0) return {};
  fs::directory_iterator it(path, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (auto listed = list_into(it->path(), depth - 1, out); !listed) return listed;
  }
  // Reached both when the folder could not be opened and when a step to the next entry failed,
  // since either one ends the loop through `ec`.
  if (ec) return std::unexpected(core::files::storage_error_text(ec.value()));
  return {};
}

}  // namespace

std::expected<std::vector<ListedFile>, std::string> list_files(const fs::path& folder, int depth) {
  std::vector<ListedFile> out;
  if (auto listed = list_into(folder, depth, out); !listed) return std::unexpected(listed.error());
  return out;
}

void delete_pack_files(const ModelStore& store, const Catalog& catalog, const Pack& pack) {
  const auto in_pack = [&](const std::string& id) {
    return std::find(pack.parts.begin(), pack.parts.end(), id) != pack.parts.end();
  };

  // A pack's job holds its pack's lock while it runs; holding the free ones here keeps
  // jobs from starting until the deletion is over. The pack's own job still needs all
  // it has fetched.
  auto own_guard = named_lock("pack:" + pack.id).try_lock();
  if (!own_guard) return;
  std::vector<NamedLockGuard> held;
  std::set<std::string> keep;
  for (const Pack& other : catalog.packs) {
    // The pack itself must be left out: if it is installed, it would mark its own parts as needed
    // and nothing would be removed.
    if (other.id == pack.id || other.parts.empty()) continue;
    auto guard = named_lock("pack:" + other.id).try_lock();
    std::vector<std::string> own;
    for (const std::string& id : other.parts) {
      if (!in_pack(id)) own.push_back(id);
    }
    // A lock that is taken counts as a running job. Deleting a pack of x and r beside an idle one
    // of y and r keeps r when y has bytes on disk; when y has none and the other pack is not
    // installed, r goes along with x.
    const bool needed = !guard ||
                        pack_state(store, other, catalog).state == PackInstallState::installed ||
                        has_bytes_on_disk(store, catalog, own);
    if (guard) held.push_back(std::move(*guard));
    if (needed) keep.insert(other.parts.begin(), other.parts.end());
  }

  std::set<std::string> removed;
  for (const std::string& id : pack.parts) {
    if (!keep.contains(id) && find_part(catalog, id) != nullptr) removed.insert(id);
  }
  // An environment made with a runtime lives on that runtime's files.
  for (const Part& part : catalog.parts) {
    // The whole catalogue is searched, because the environment may belong to a part outside this
    // pack. Its folder alone is enough to keep the runtime, whatever its marker says.
    if (!removed.contains(part.id) && part.python && folder_present(part_dir(store, part.id))) {
      removed.erase(*part.python);
    }
  }

  for (const std::string& id : pack.parts) {
    if (!removed.contains(id)) continue;
    // The lookup cannot be null here, since `removed` took only ids found in the catalogue.
    const Part& part = *find_part(catalog, id);
    // The guard lasts until the end of this round, so it covers the part's folder and its files; a
    // part whose lock is taken is passed over whole.
    const auto part_guard = named_lock("part:" + id).try_lock();
    if (!part_guard) continue;  // being installed right now
    std::error_code ignored;
    fs::remove_all(part_dir(store, id), ignored);
    const std::vector<FileEntry>* files = part_files_for_platform(part, store.platform);
    if (files == nullptr) continue;
    for (const FileEntry& f : *files) {
      const auto path = downloaded_file_path(store, f);
      if (!path) continue;
      // The digest is present here, since `downloaded_file_path` gives a path only for a file that
      // has one.
      const auto file_guard = named_lock("file:" + *f.sha256).try_lock();
      if (!file_guard) continue;  // being downloaded right now
      remove_ignoring(*path);
      remove_ignoring(partial_file_path(*path));
      remove_ignoring(path->parent_path());  // only when it is empty
    }
  }
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // The unit stops at TB, so 2,000,000,000,000,000 bytes give "2000 TB".
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  char text[48];
  // From 100 up the decimal is dropped: 123,456,789 bytes give "123 MB", while 1,500 give "1.5
  // KB".
  std::snprintf(text, sizeof text, value >= 100.0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace lumivane::core::local
