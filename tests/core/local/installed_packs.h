#pragma once

// A models folder with three installed packs whose servers are stand-ins: two assistant
// packs whose `llama-server` is the fake llama-server, and a segmentation pack whose
// environment's Python is the system's, running our segmentation server script over
// the fake TotalSegmentator (placed beside the script, where Python finds it first).

#include <filesystem>
#include <map>
#include <string>

#include "core/local/store.h"
#include "tests/core/local/fake_llama.h"
#include "tests/core/local/local_fixture.h"

namespace lumivane::testing {

inline const std::filesystem::path kFakeEngine = LUMIVANE_FAKE_ENGINE;
inline const std::filesystem::path kSystemPython = LUMIVANE_SYSTEM_PYTHON;

class InstalledPacks {
 public:
  InstalledPacks() {
    // Each file's bytes, kept to put it in the store below.
    const auto entry = [this](std::string name, std::string bytes) {
      // Kept by file name alone, so names must differ between parts: a second file of the same
      // name would replace the bytes that belong to the first. The name is moved from only after
      // this line has used it.
      contents_[name] = bytes;
      return file_entry(std::move(name), bytes);
    };
    const auto none = local::InstallKind::none;
    const auto unpack = local::InstallKind::unpack;
    local::Part server = part("llama-server", unpack, {entry("llama.zip", "zip")});
    server.entry["linux-x86_64"] = "llama-server";
    local::Part python = part("python-3.12", unpack, {entry("python.tar.gz", "py")});
    local::Part env = part("seg-env", local::InstallKind::wheels, {entry("ts.whl", "whl")});
    // Must equal the id of the Python part above, because the runtime is looked up in the
    // catalogue by this string.
    env.python = "python-3.12";
    catalog_.parts = {server,
                      part("fake-4b-files", none,
                           {entry("Fake-4B.gguf", "4b"), entry("mmproj-Fake-4B.gguf", "4p")}),
                      part("fake-2b-files", none,
                           {entry("Fake-2B.gguf", "2b"), entry("mmproj-F16.gguf", "2p")}),
                      python,
                      env,
                      part("seg-weights", unpack, {entry("weights.zip", "w")})};

    local::Pack big = pack("fake-4b", {"llama-server", "fake-4b-files"}, local::PackKind::assistant,
                           2, 5'700'000'000);
    big.name = "Fake 4B";
    // The model refers to its parts and files by plain strings, so renaming one above means
    // changing it here too.
    big.model = {"llama-server", "fake-4b-files", "Fake-4B.gguf", "mmproj-Fake-4B.gguf", 8192, 256};
    local::Pack small = pack("fake-2b", {"llama-server", "fake-2b-files"},
                             local::PackKind::assistant, 1, 3'000'000'000);
    small.name = "Fake 2B";
    // The last field is left empty here and is 256 in the other pack, so tests can meet a model
    // with it and one without.
    small.model = {"llama-server", "fake-2b-files", "Fake-2B.gguf", "mmproj-F16.gguf", 4096, {}};
    local::Pack seg = pack("fake-seg", {"python-3.12", "seg-env", "seg-weights"},
                           local::PackKind::segmentation, 1, 3'000'000'000);
    seg.name = "TotalSegmentator";
    seg.segmentation = {{"seg-env", "seg-weights"}};
    catalog_.packs = {big, small, seg};

    namespace fs = std::filesystem;
    for (const local::Part& p : catalog_.parts) {
      // at() throws when a part has no list for linux-x86_64, so a part added for another platform
      // alone would make the constructor fail.
      for (const local::FileEntry& f : p.files.at("linux-x86_64")) {
        dir_.put(f, contents_.at(f.name));
      }
      // Parts of kind none have no install step and get no marker; their stored files are enough.
      // The others get the marker the store expects, which makes them count as installed although
      // nothing was unpacked.
      if (p.install != none) {
        write_file(local::part_marker_path(store(), p.id),
                   ::lumivane::local::serialize_install_marker(*local::expected_marker(store(), p)));
      }
    }
    // Comes after the loop because a link needs its parent folder to exist. The link's name is the
    // entry given to the server part above.
    fs::create_symlink(kFakeLlamaServer, local::part_dir(store(), "llama-server") / "llama-server");
    const fs::path env_dir = local::part_dir(store(), "seg-env");
    // No marker or stored file creates this inner folder, and the interpreter's link below cannot
    // be made without it.
    fs::create_directories(env_dir / "venv" / "bin");
    fs::create_symlink(kSystemPython, local::venv_python_path(env_dir / "venv"));
    fs::create_directory_symlink(kFakeEngine / "totalsegmentator", env_dir / "totalsegmentator");
  }

  const local::ModelStore& store() const { return dir_.store(); }
  const local::Catalog& catalog() const { return catalog_; }
  // The id must be one of the three packs, since the pointer from find_pack is dereferenced
  // without a check.
  const local::Pack& pack_of(const std::string& id) const { return *local::find_pack(catalog_, id); }
  const std::filesystem::path& root() const { return dir_.root(); }

 private:
  StoreDir dir_;
  std::map<std::string, std::string> contents_;
  local::Catalog catalog_;
};

}  // namespace lumivane::testing
