/*
 * Turns the downloaded files of a part into something that can run. Installation hashes the files
 * again, then either extracts them into a temporary folder that is swapped in whole, or builds a
 * Python environment directly in the part's folder by running two child commands. In both cases
 * the marker is written only after the contents are complete, so an interrupted run leaves no
 * marked but unfinished folder. Failures and stops travel up as an Outcome, and the recovery at
 * start clears the folders that an interrupted swap leaves behind.
 */
#include "core/local/install.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/files/file_io.h"
#include "core/local/download.h"
#include "core/local/sha256.h"
#include "core/local/unpack.h"
#include "core/process/child.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::local {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLogLines = 6;

// An entry without "=" is taken whole as the name, because find then gives npos. Only the first
// "=" splits: "A=b=c" gives "A".
std::string variable_name(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

// Raises only ASCII letters, so the result does not depend on the locale: "pip_index_url" matches,
// while "PIP" is too short to match.
bool starts_with_pip(std::string_view name) {
  if (name.size() < 4) return false;
  std::string head(name.substr(0, 4));
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return head == "PIP_";
}

// Drops every earlier entry of that name before adding the new one, since with duplicates it would
// be up to the child which value it sees.
void set_variable(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::erase_if(env, [&](const std::string& e) { return variable_name(e) == name; });
  env.push_back(std::string(name) + "=" + std::string(value));
}

// The last lines of the log, without their line ends, joined by " / ".
std::string log_tail(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The log holds whatever bytes the commands printed, so it is cleaned before it goes into a
  // failure message. The views in `lines` point into this string, which has to outlive them.
  const std::string text = text::clean_utf8(raw);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without a further line end the rest becomes empty and the loop ends. A log that ends in a
    // line end therefore adds no empty last line.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  std::string out;
  // With ten lines this starts at index 4 and keeps 4 to 9; with six or fewer it starts at 0.
  for (std::size_t i = lines.size() > kLogLines ? lines.size() - kLogLines : 0; i < lines.size();
       ++i) {
    if (!out.empty()) out += " / ";
    out += text::truncate_characters(lines[i], text::kOutsideTextCharacters);
  }
  return out;
}

core::Failure storage_failure(int error) {
  return {core::FailureKind::storage, core::files::storage_error_text(error)};
}

// Removes `path` with everything in it, then makes it again with its parents.
std::expected<void, core::Failure> recreate_folder(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(storage_failure(ec.value()));
  return {};
}

// Hashes every downloaded file of the part again before it is used: a file that no
// longer has its catalogue size and digest is deleted, so the next download fetches it.
Outcome check_downloads(const ModelStore& store, const std::vector<FileEntry>& files,
                        const std::atomic<bool>& stop) {
  for (const FileEntry& f : files) {
    const auto path = downloaded_file_path(store, f);
    // An entry without a recorded size and digest cannot be checked, so it counts as a checksum
    // failure. This test also makes the dereferences of the path, size and digest below valid.
    if (!f.recorded() || !path) return Outcome::failed(DownloadError::checksum().failure());
    const auto digest = hash_file(*path, stop);
    if (!digest) return Outcome::failed(storage_failure(digest.error()));
    // A result that is present but holds no digest means that the hashing was stopped, which is
    // not a failure.
    if (!*digest) return Outcome::stopped();
    if ((*digest)->bytes != *f.bytes || (*digest)->sha256 != *f.sha256) {
      std::error_code ignored;
      fs::remove(*path, ignored);
      return Outcome::failed(DownloadError::checksum().failure());
    }
  }
  return Outcome::success();
}

// Takes the folder as an argument because the two kinds of installation mark different places: an
// unpacked part is marked in its temporary folder before the swap, an environment in its final
// folder.
std::expected<void, core::Failure> write_marker_into(const fs::path& folder,
                                                     const ModelStore& store, const Part& part) {
  const auto marker = expected_marker(store, part);
  if (!marker) {
    return std::unexpected(
        core::Failure{core::FailureKind::refused, "No files for this platform."});
  }
  const std::string text = ::lumivane::local::serialize_install_marker(*marker);
  const fs::path path = folder / kMarkerName;
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size()};
  if (const int error = core::files::replace_file(path, partial_file_path(path), bytes, 0644);
      error != 0) {
    return std::unexpected(storage_failure(error));
  }
  return {};
}

// Puts the complete folder `fresh` in the place of `target`, so that one of the two is
// whole in place at every moment: the old folder is renamed aside, the new one renamed
// in, and only then is the old one removed. A kill between the two renames is undone at
// the next start (`recover_part_folders`).
std::expected<void, core::Failure> swap_into_place(const fs::path& fresh, const fs::path& target,
                                                   const fs::path& aside) {
  std::error_code ignored;
  // A leftover aside folder has to go first, as a folder cannot be renamed onto one that is not
  // empty.
  fs::remove_all(aside, ignored);
  const bool had_old = ::rename(target.c_str(), aside.c_str()) == 0;
  // ENOENT only means that there is no old installation, as on a first install. Any other error
  // ends the swap with the target untouched.
  if (!had_old && errno != ENOENT) return std::unexpected(storage_failure(errno));
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    // Kept before the old folder is renamed back, because that call can overwrite errno.
    const int error = errno;
    if (had_old) ::rename(aside.c_str(), target.c_str());
    return std::unexpected(storage_failure(error));
  }
  // The old folder is deleted only after both renames are done and the parent folder is synced;
  // until then it is the fallback.
  core::files::sync_folder(target.parent_path());
  fs::remove_all(aside, ignored);
  return {};
}

// Extracts the part's archives into its temporary folder and marks that folder installed
// there, before it replaces the part's folder: the folder in place is always either the
// old installation or the new one, whole and marked.
Outcome unpack_part(const ModelStore& store, const Part& part, const std::vector<FileEntry>& files,
                    const std::atomic<bool>& stop) {
  // Starting from an empty folder keeps files of an earlier, interrupted extraction out of the new
  // installation.
  const fs::path temp = part_temp_dir(store, part.id);
  if (auto made = recreate_folder(temp); !made) return Outcome::failed(made.error());
  for (const FileEntry& f : files) {
    if (stop.load()) return Outcome::stopped();
    // The path can be dereferenced without a test because check_downloads has already refused a
    // part with an entry that has none.
    if (auto unpacked = unpack_archive(*downloaded_file_path(store, f), temp); !unpacked) {
      return Outcome::failed(unpacked.error());
    }
  }
  if (auto marked = write_marker_into(temp, store, part); !marked) {
    return Outcome::failed(marked.error());
  }
  if (auto swapped =
          swap_into_place(temp, part_dir(store, part.id), part_aside_dir(store, part.id));
      !swapped) {
    return Outcome::failed(swapped.error());
  }
  return Outcome::success();
}

// Builds in the final folder, not in a temporary one, because a virtual environment holds absolute
// paths to itself and would not survive a rename. The old installation is therefore gone as soon
// as the folder is recreated, and its marker with it; the caller writes the new marker after
// success.
Outcome build_environment(const ModelStore& store, const Catalog& catalog, const Part& part,
                          const std::vector<FileEntry>& files, const std::atomic<bool>& stop) {
  const Part* runtime = part.python ? find_part(catalog, *part.python) : nullptr;
  if (runtime == nullptr)
    return Outcome::failed(core::FailureKind::invalid_data,
                           "The Python runtime is missing from the catalogue.");
  const auto interpreter = part_entry_path(store, *runtime);
  std::error_code ec;
  // The runtime is a part of its own and has to be installed before this one. The check comes
  // before the folder is recreated, so a missing runtime does not cost the existing environment.
  if (!interpreter || !fs::exists(*interpreter, ec)) {
    return Outcome::failed(core::FailureKind::refused, "Install the Python runtime first.");
  }

  const fs::path folder = part_dir(store, part.id);
  if (auto made = recreate_folder(folder); !made) return Outcome::failed(made.error());
  const fs::path venv = folder / "venv";
  // Both commands append to this log. It lies in the recreated folder, so it holds the output of
  // this installation only.
  const fs::path log = folder / "install.log";

  Outcome made = run_install_command({*interpreter, {"-m", "venv", venv.string()}, log}, stop);
  // Covers a stop as well as a failure; either way pip is not started.
  if (!made.ok()) return made;

  InstallCommand pip{venv_python_path(venv),
                     {"-m", "pip", "install", "--no-index", "--no-deps", "--no-cache-dir",
                      "--disable-pip-version-check", "--no-input", "--no-compile"},
                     log};
  // All the wheels go to a single pip run as file paths, so pip needs no index to find them.
  for (const FileEntry& f : files) pip.args.push_back(downloaded_file_path(store, f)->string());
  return run_install_command(pip, stop);
}

}  // namespace

std::vector<std::string> install_environment(const std::vector<std::string>& current) {
  std::vector<std::string> env = current;
  set_variable(env, "PYTHONNOUSERSITE", "1");
  static constexpr std::string_view kRemoved[] = {"PYTHONPATH",  "PYTHONHOME", "HTTP_PROXY",
                                                  "HTTPS_PROXY", "ALL_PROXY",  "http_proxy",
                                                  "https_proxy", "all_proxy"};
  // This has to run before the PIP_ settings below, which it would otherwise remove again. Proxy
  // names are compared exactly, which is why both spellings are listed.
  std::erase_if(env, [](const std::string& e) {
    const std::string name = variable_name(e);
    return std::find(std::begin(kRemoved), std::end(kRemoved), name) != std::end(kRemoved) ||
           starts_with_pip(name);
  });
  // pip reads no configuration file and never looks for an index.
  set_variable(env, "PIP_CONFIG_FILE", "/dev/null");
  set_variable(env, "PIP_NO_INDEX", "1");
  set_variable(env, "PIP_DISABLE_PIP_VERSION_CHECK", "1");
  return env;
}

Outcome run_install_command(const InstallCommand& command, const std::atomic<bool>& stop) {
  auto child = process::Child::start({command.program, command.args,
                                      install_environment(process::inheritable_environment()),
                                      command.log_file});
  if (!child) return Outcome::failed(child.error().kind, "Storage error: " + child.error().message);
  const auto ended = child->wait(stop);
  // The wait has three results: an error, an empty value when the stop came before the child
  // ended, and otherwise the exit status.
  if (!ended) return Outcome::failed(ended.error().kind, "Storage error: " + ended.error().message);
  if (!*ended) {
    child->kill();
    return Outcome::stopped();
  }
  if ((*ended)->success()) return Outcome::success();
  // The installer's own failure, in its words.
  return Outcome::failed(core::FailureKind::refused, "Installing failed (" + (*ended)->text() +
                                                         "): " + log_tail(command.log_file));
}

std::expected<void, core::Failure> write_marker(const ModelStore& store, const Part& part) {
  return write_marker_into(part_dir(store, part.id), store, part);
}

void recover_part_folders(const ModelStore& store) {
  const fs::path parts = store.modelsDir / "parts";
  std::error_code ec;
  // The names are collected before anything is renamed or removed, because changing a folder
  // during its iteration leaves open which entries the iterator still gives. If the parts folder
  // does not exist, the error code is set and the list stays empty.
  std::vector<fs::path> hidden;
  for (fs::directory_iterator it(parts, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native().starts_with('.')) hidden.push_back(it->path());
  }
  std::error_code ignored;
  // Swaps first: a lone aside folder is the old installation, which goes back in place.
  for (const fs::path& path : hidden) {
    const std::string name = path.filename().native();
    // The name is a dot, the part's id and the suffix; the size test refuses an empty id, which
    // would make the parts folder itself the target. With a suffix of 4 characters, a name of 8
    // gives substr(1, 3), the id.
    if (!name.ends_with(kAsideSuffix) || name.size() <= 1 + kAsideSuffix.size()) continue;
    const fs::path target = parts / name.substr(1, name.size() - 1 - kAsideSuffix.size());
    // The status of the link itself is asked for, so a link in place counts as present even when
    // what it points to is gone.
    if (fs::exists(fs::symlink_status(target, ignored))) {
      fs::remove_all(path, ignored);
    } else {
      ::rename(path.c_str(), target.c_str());
    }
  }
  // A temporary folder is removed even if it was complete and marked when the swap was cut; the
  // old installation is the one kept, and the part can be installed again.
  for (const fs::path& path : hidden) {
    if (path.filename().native().ends_with(kTempSuffix)) fs::remove_all(path, ignored);
  }
}

Outcome install_part(const ModelStore& store, const Catalog& catalog, const Part& part,
                     const std::atomic<bool>& stop) {
  const std::vector<FileEntry>* files = part_files_for_platform(part, store.platform);
  if (files == nullptr) {
    return Outcome::failed(core::FailureKind::refused,
                           part.name + " is not available for this computer.");
  }
  // These parts succeed here without a new hash and without a marker, as their files are used
  // where they were stored.
  if (part.install == InstallKind::none) return Outcome::success();

  if (Outcome checked = check_downloads(store, *files, stop); !checked.ok()) return checked;
  // An unpacked part is marked before it moves into place.
  if (part.install == InstallKind::unpack) return unpack_part(store, part, *files, stop);
  Outcome installed = build_environment(store, catalog, part, *files, stop);
  if (!installed.ok()) return installed;
  // The marker comes last, so a build that fails or is killed on the way leaves a folder that does
  // not count as installed.
  if (auto marked = write_marker(store, part); !marked) return Outcome::failed(marked.error());
  return Outcome::success();
}

}  // namespace lumivane::core::local
