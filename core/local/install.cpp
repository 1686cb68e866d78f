#include "core/local/install.h"

#include <algorithm>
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

std::string variable_name(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

bool starts_with_pip(std::string_view name) {
  if (name.size() < 4) return false;
  std::string head(name.substr(0, 4));
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return head == "PIP_";
}

void set_variable(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::erase_if(env, [&](const std::string& e) { return variable_name(e) == name; });
  env.push_back(std::string(name) + "=" + std::string(value));
}

// The last lines of the log, without their line ends, joined by " / ".
std::string log_tail(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string text = text::clean_utf8(raw);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  std::string out;
  for (std::size_t i = lines.size() > kLogLines ? lines.size() - kLogLines : 0; i < lines.size();
       ++i) {
    if (!out.empty()) out += " / ";
    out += text::truncate_characters(lines[i], text::kOutsideTextCharacters);
  }
  return out;
}

// Removes `path` with everything in it, then makes it again with its parents.
std::expected<void, std::string> recreate_folder(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(core::files::storage_error_text(ec.value()));
  return {};
}

// Hashes every downloaded file of the part again before it is used: a file that no
// longer has its catalogue size and digest is deleted, so the next download fetches it.
Outcome check_downloads(const ModelStore& store, const std::vector<FileEntry>& files,
                        const std::atomic<bool>& stop) {
  for (const FileEntry& f : files) {
    const auto path = downloaded_file_path(store, f);
    if (!f.recorded() || !path) return Outcome::failed(DownloadError::checksum().text());
    const auto digest = hash_file(*path, stop);
    if (!digest) return Outcome::failed(core::files::storage_error_text(digest.error()));
    if (!*digest) return Outcome::stopped();
    if ((*digest)->bytes != *f.bytes || (*digest)->sha256 != *f.sha256) {
      std::error_code ignored;
      fs::remove(*path, ignored);
      return Outcome::failed(DownloadError::checksum().text());
    }
  }
  return Outcome::success();
}

Outcome unpack_part(const ModelStore& store, const Part& part, const std::vector<FileEntry>& files,
                    const std::atomic<bool>& stop) {
  const fs::path temp = part_temp_dir(store, part.id);
  if (auto made = recreate_folder(temp); !made) return Outcome::failed(made.error());
  for (const FileEntry& f : files) {
    if (stop.load()) return Outcome::stopped();
    if (auto unpacked = unpack_archive(*downloaded_file_path(store, f), temp); !unpacked) {
      return Outcome::failed(unpacked.error());
    }
  }
  // The old content goes only now that the new one is complete.
  const fs::path target = part_dir(store, part.id);
  std::error_code ignored;
  fs::remove_all(target, ignored);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return Outcome::failed(core::files::storage_error_text(errno));
  }
  return Outcome::success();
}

Outcome build_environment(const ModelStore& store, const Catalog& catalog, const Part& part,
                          const std::vector<FileEntry>& files, const std::atomic<bool>& stop) {
  const Part* runtime = part.python ? find_part(catalog, *part.python) : nullptr;
  if (runtime == nullptr)
    return Outcome::failed("The Python runtime is missing from the catalogue.");
  const auto interpreter = part_entry_path(store, *runtime);
  std::error_code ec;
  if (!interpreter || !fs::exists(*interpreter, ec)) {
    return Outcome::failed("Install the Python runtime first.");
  }

  const fs::path folder = part_dir(store, part.id);
  if (auto made = recreate_folder(folder); !made) return Outcome::failed(made.error());
  const fs::path venv = folder / "venv";
  const fs::path log = folder / "install.log";

  Outcome made = run_install_command({*interpreter, {"-m", "venv", venv.string()}, log}, stop);
  if (!made.ok()) return made;

  InstallCommand pip{venv_python_path(venv),
                     {"-m", "pip", "install", "--no-index", "--no-deps", "--no-cache-dir",
                      "--disable-pip-version-check", "--no-input", "--no-compile"},
                     log};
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
  if (!child) return Outcome::failed(core::files::storage_error_text(child.error()));
  const auto ended = child->wait(stop);
  if (!ended) return Outcome::failed(core::files::storage_error_text(ended.error()));
  if (!*ended) {
    child->kill();
    return Outcome::stopped();
  }
  if ((*ended)->success()) return Outcome::success();
  return Outcome::failed("Installing failed (" + (*ended)->text() +
                         "): " + log_tail(command.log_file));
}

std::expected<void, std::string> write_marker(const ModelStore& store, const Part& part) {
  const auto marker = expected_marker(store, part);
  if (!marker) return std::unexpected("No files for this platform.");
  const std::string text = ::lumivane::local::serialize_install_marker(*marker);
  const fs::path path = part_marker_path(store, part.id);
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size()};
  if (const int error = core::files::replace_file(path, partial_file_path(path), bytes, 0644);
      error != 0) {
    return std::unexpected(core::files::storage_error_text(error));
  }
  return {};
}

Outcome install_part(const ModelStore& store, const Catalog& catalog, const Part& part,
                     const std::atomic<bool>& stop) {
  const std::vector<FileEntry>* files = part_files_for_platform(part, store.platform);
  if (files == nullptr) return Outcome::failed(part.name + " is not available for this computer.");
  if (part.install == InstallKind::none) return Outcome::success();

  if (Outcome checked = check_downloads(store, *files, stop); !checked.ok()) return checked;
  Outcome installed = part.install == InstallKind::unpack
                          ? unpack_part(store, part, *files, stop)
                          : build_environment(store, catalog, part, *files, stop);
  if (!installed.ok()) return installed;
  if (auto marked = write_marker(store, part); !marked) return Outcome::failed(marked.error());
  return Outcome::success();
}

}  // namespace lumivane::core::local
