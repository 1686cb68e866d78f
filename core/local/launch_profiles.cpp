/*
 * Builds the complete description of a server start (program, arguments, environment, log file and
 * time limit) from a pack, the catalogue and the files on disk. Each builder first looks up the
 * pack's parts and checks that what it needs is there, and returns a failure with a text for the
 * user at the first gap; only then does it fill in the launch. Nothing is started here. The
 * assistant's builder only reads, while the segmentation builder also writes the server script and
 * makes a state folder.
 */
#include "core/local/launch_profiles.h"

#include <span>
#include <vector>

#include "core/files/file_io.h"

namespace lumivane::core::local {

namespace {

using namespace std::chrono_literals;

constexpr auto kAssistantReadyTimeout = 180s;
constexpr auto kSegmentationReadyTimeout = 240s;
constexpr std::string_view kScriptName = "segmentation_server.py";

// The overload with an error code does not throw for a file system error; a path that cannot be
// examined counts as absent.
bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

core::Failure missing(std::string text) {
  return {core::FailureKind::invalid_data, std::move(text)};
}

// Leaves an identical copy alone, so that its time stamps say when it last changed.
std::expected<void, core::Failure> place_script(const std::filesystem::path& path) {
  const std::string_view script = segmentation_server_script();
  std::vector<std::uint8_t> current;
  // A failed read, as on the first launch when there is no copy yet, is no error here; it leads to
  // the script being written.
  if (core::files::read_regular_file(path, false, current) == 0 &&
      std::string_view(reinterpret_cast<const char*>(current.data()), current.size()) == script) {
    return {};
  }
  std::filesystem::path part = path;
  // Appends to the file name without a separator, giving "segmentation_server.py.part" in the same
  // folder, so the finished file can be renamed into place within one file system.
  part += ".part";
  if (const int error = core::files::replace_file(path, part, bytes_of(script), 0644); error != 0) {
    return std::unexpected(
        core::Failure{core::FailureKind::storage, core::files::storage_error_text(error)});
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_part_file(const Part& part,
                                                                   const ModelStore& store,
                                                                   std::string_view file_name) {
  if (const auto* files = part_files_for_platform(part, store.platform)) {
    for (const FileEntry& file : *files) {
      if (file.name != file_name) continue;
      const auto path = downloaded_file_path(store, file);
      if (path && path_exists(*path)) return *path;
      // The first entry with this name decides. If it is not on disk, a later entry of the same
      // name is not tried.
      break;
    }
  }
  return std::unexpected(std::string(file_name) + " is not downloaded.");
}

std::expected<ServerLaunch, core::Failure> build_llama_server_command(
    const ModelStore& store, const Catalog& catalog, const Pack& pack, std::uint16_t port,
    const std::string& key, std::uint64_t threads) {
  if (!pack.model) return std::unexpected(missing("This pack has no model files."));
  const ::lumivane::local::ModelFiles& model = *pack.model;
  const Part* server = find_part(catalog, model.server);
  if (server == nullptr) {
    return std::unexpected(missing("The model server is missing from this pack."));
  }
  const auto program = part_entry_path(store, *server);
  // A catalogue entry alone is not enough: the program has to be on disk, or the start would fail
  // later with a less helpful message.
  if (!program || !path_exists(*program)) {
    return std::unexpected(missing("The model server is not installed. Download the model again."));
  }
  const Part* files = find_part(catalog, model.part);
  if (files == nullptr) {
    return std::unexpected(missing("The model files are missing from the catalogue."));
  }
  // The model and its projector both come from the same part, and each has to be present; the
  // first one missing gives the message.
  auto gguf = resolve_part_file(*files, store, model.gguf);
  if (!gguf) return std::unexpected(missing(std::move(gguf.error())));
  auto mmproj = resolve_part_file(*files, store, model.mmproj);
  if (!mmproj) return std::unexpected(missing(std::move(mmproj.error())));

  ServerLaunch launch;
  launch.program = *program;
  // A program path without a folder has no parent, and an empty working directory would be no use,
  // so the models folder stands in.
  launch.working_dir = program->has_parent_path() ? program->parent_path() : store.modelsDir;
  // The server listens on the loopback address only, so other machines cannot reach it. With one
  // parallel slot the whole context size serves a single request instead of being divided.
  launch.args = {"--model",
                 gguf->string(),
                 "--mmproj",
                 mmproj->string(),
                 "--host",
                 "127.0.0.1",
                 "--port",
                 std::to_string(port),
                 "--jinja",
                 "--reasoning",
                 "off",
                 "--ctx-size",
                 std::to_string(model.contextTokens),
                 "--threads",
                 std::to_string(threads == 0 ? 1 : threads),
                 "--parallel",
                 "1",
                 "--no-ui",
                 "--no-slots",
                 "--offline",
                 "--cache-ram",
                 "0"};
  // Passed only when the pack sets a limit; otherwise the server's own default applies.
  if (model.imageMaxTokens) {
    launch.args.push_back("--image-max-tokens");
    launch.args.push_back(std::to_string(*model.imageMaxTokens));
  }
  // Command lines can be read by other users of the machine in a process list, so the key is kept
  // out of the arguments above.
  launch.env = {{"LLAMA_API_KEY", key}};
  launch.log_file = store.modelsDir / "logs" / "llama-server.log";
  launch.ready_timeout = kAssistantReadyTimeout;
  return launch;
}

std::expected<ServerLaunch, core::Failure> build_segmentation_server_command(
    const ModelStore& store, const Catalog& catalog, const Pack& pack, std::uint16_t port,
    const std::string& key) {
  if (!pack.segmentation) {
    return std::unexpected(missing("This pack is not a segmentation model."));
  }
  const Part* env = find_part(catalog, pack.segmentation->env);
  const Part* weights = find_part(catalog, pack.segmentation->weights);
  if (env == nullptr || weights == nullptr) {
    return std::unexpected(missing("TotalSegmentator is incomplete in the catalogue."));
  }
  // The same "venv" subfolder that build_environment creates during installation; the two names
  // have to stay equal.
  const std::filesystem::path env_dir = part_dir(store, env->id);
  const std::filesystem::path python = venv_python_path(env_dir / "venv");
  // Finding the interpreter also shows that the environment folder exists, which the script copy
  // below relies on.
  if (!path_exists(python)) {
    return std::unexpected(missing("TotalSegmentator is not installed. Download it again."));
  }
  const std::filesystem::path script = env_dir / kScriptName;
  if (auto placed = place_script(script); !placed) return std::unexpected(placed.error());
  const std::filesystem::path state = env_dir / "state";
  std::error_code error;
  // An existing folder is not an error, so this succeeds on every later launch too.
  std::filesystem::create_directories(state, error);
  if (error) {
    return std::unexpected(
        core::Failure{core::FailureKind::storage, "Storage error: " + error.message()});
  }

  ServerLaunch launch;
  launch.program = python;
  launch.working_dir = env_dir;
  launch.args = {script.string(), "--host", "127.0.0.1", "--port", std::to_string(port)};
  // The caches and settings of the Python libraries are directed into the state folder. It lies
  // inside the environment part's folder, so a new installation of that part clears it together
  // with the script, and the next launch makes both again.
  launch.env = {{"SEGMENTATION_TOKEN", key},
                {"TOTALSEG_HOME_DIR", state.string()},
                {"TOTALSEG_WEIGHTS_PATH", part_dir(store, weights->id).string()},
                {"TOTALSEG_FAST", "1"},
                {"SEGMENTATION_TASKS", "total"},
                {"MPLCONFIGDIR", state.string()},
                {"NUMBA_CACHE_DIR", state.string()},
                {"PYTHONNOUSERSITE", "1"},
                {"PYTHONDONTWRITEBYTECODE", "1"},
                {"HF_HUB_OFFLINE", "1"},
                {"TOTALSEG_DEVICE", "cpu"}};
  launch.log_file = store.modelsDir / "logs" / "totalsegmentator.log";
  launch.ready_timeout = kSegmentationReadyTimeout;
  return launch;
}

}  // namespace lumivane::core::local
