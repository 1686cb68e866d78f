#pragma once

// Installation of a downloaded part: "none" parts are used where they were stored;
// "unpack" parts are extracted into a temporary folder that is marked installed and then
// swapped with the part's folder, so that a kill never leaves the part without a whole
// folder; "wheels" parts become a private Python environment, made
// with the runtime of another part, into which pip installs the downloaded wheels and
// nothing else (no index, no dependencies, no configuration, no user site). The last
// step of both is the install marker. Every downloaded file has been checked against
// its size and SHA-256 before it gets here, and is checked again on the way in.

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/local/outcome.h"
#include "core/local/store.h"

namespace lumivane::core::local {

// Installs `part` on the store's platform, which the caller has found not installed
// while holding the part's lock. Stopped when `stop` is seen before an archive or while
// a command runs; what a failure or stop leaves is redone by the next installation.
Outcome install_part(const ModelStore& store, const Catalog& catalog, const Part& part,
                     const std::atomic<bool>& stop);

struct InstallCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path log_file;  // both output streams, appended
};

// Runs one command to its end (no time limit), with the install environment over what
// this process lets a child inherit (`process::inheritable_environment`), killing it and
// its children when `stop` is set. A failure is "Storage error: " and the system's text when the
// log cannot be opened or the program cannot start (the start's kind), or "Installing failed
// ({status}): {lines}" with the last six lines of the log joined by " / " (refused).
Outcome run_install_command(const InstallCommand& command, const std::atomic<bool>& stop);

// The environment of the install commands: `current` without PYTHONPATH, PYTHONHOME,
// the proxy variables and every variable whose name starts with "PIP_" in any letter
// case, with PYTHONNOUSERSITE=1, PIP_CONFIG_FILE=/dev/null, PIP_NO_INDEX=1 and
// PIP_DISABLE_PIP_VERSION_CHECK=1.
std::vector<std::string> install_environment(const std::vector<std::string>& current);

// Writes the part's marker, compact JSON, to parts/<id>/.installed (flushed, then renamed
// into place). Fails with "No files for this platform." (refused) or "Storage error: ..."
// (storage).
std::expected<void, core::Failure> write_marker(const ModelStore& store, const Part& part);

// Tidies what a kill left in the parts folder: a swap cut between its two renames is
// undone (the old folder goes back in place; an old folder beside a new one in place is
// removed), then every temporary folder is removed. Run once at start, before any
// installation; failures are ignored, as the next installation redoes the part.
void recover_part_folders(const ModelStore& store);

}  // namespace lumivane::core::local
