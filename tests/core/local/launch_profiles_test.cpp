/*
 * Checks what the two launch builders answer for an assistant pack and a segmentation pack:
 * program, arguments, environment, log file and time limit, or the message of the first check that
 * fails. The fixture owns a store with fake packs already installed; the tests hand its store,
 * catalogue and packs to the builders and compare the answer with paths worked out from the same
 * store. The failure tests damage the store and a copied pack step by step. The last test looks
 * only at the text of the segmentation script.
 */
#include "core/local/launch_profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/local/installed_packs.h"

namespace lumivane::core::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKey(64, 'a');

class LaunchProfiles : public ::testing::Test {
 protected:
  const ModelStore& store() const { return packs_.store(); }
  // Finds the file by its catalogue name and answers its path in the store. An unknown name gives
  // an empty string, which fs::remove passes over without an error, so a misspelt name shows up
  // only in a later expectation.
  std::string file(std::string_view name) const {
    for (const Part& p : packs_.catalog().parts) {
      for (const FileEntry& f : p.files.at("linux-x86_64")) {
        if (f.name == name) return downloaded_file_path(store(), f)->string();
      }
    }
    return {};
  }
  fs::path env_dir() const { return part_dir(store(), "seg-env"); }

  testing::InstalledPacks packs_;
};

TEST_F(LaunchProfiles, AssistantPackStartsLlamaServerWithItsModelAndProjector) {
  const auto launch = build_llama_server_command(store(), packs_.catalog(), packs_.pack_of("fake-4b"),
                                                 8123, kKey, 8);
  ASSERT_TRUE(launch) << launch.error().message;
  EXPECT_EQ(launch->program, part_dir(store(), "llama-server") / "llama-server");
  EXPECT_EQ(launch->working_dir, part_dir(store(), "llama-server"));
  // The whole vector is compared, so order counts too. The image limit comes last: these 24
  // arguments are the 22 of a pack without a limit plus one flag and its value.
  EXPECT_EQ(launch->args,
            (std::vector<std::string>{"--model", file("Fake-4B.gguf"), "--mmproj",
                                      file("mmproj-Fake-4B.gguf"), "--host", "127.0.0.1", "--port",
                                      "8123", "--jinja", "--reasoning", "off", "--ctx-size", "8192",
                                      "--threads", "8", "--parallel", "1", "--no-ui", "--no-slots",
                                      "--offline", "--cache-ram", "0", "--image-max-tokens", "256"}));
  // The key travels in the environment only; the exact argument list above has no place for it.
  EXPECT_EQ(launch->env, (std::vector<std::pair<std::string, std::string>>{{"LLAMA_API_KEY", kKey}}));
  EXPECT_EQ(launch->log_file, store().modelsDir / "logs" / "llama-server.log");
  EXPECT_EQ(launch->ready_timeout, 180s);
  EXPECT_EQ(launch->health_path, "/health");
}

TEST_F(LaunchProfiles, WithoutAnImageLimitThereAre22ArgumentsAndZeroThreadsCountAsOne) {
  const auto launch = build_llama_server_command(store(), packs_.catalog(), packs_.pack_of("fake-2b"),
                                                 8123, kKey, 0);
  ASSERT_TRUE(launch) << launch.error().message;
  // Fatal on purpose, because the lines below index into the vector. Without the image limit, 24 -
  // 2 = 22 arguments are left.
  ASSERT_EQ(launch->args.size(), 22u);
  // Index 13 is --threads and 14 its value: the 0 passed in has become 1.
  EXPECT_EQ(launch->args[14], "1");
  EXPECT_EQ(launch->args[20], "--cache-ram");
  EXPECT_EQ(launch->args[21], "0");
}

TEST_F(LaunchProfiles, AssistantChecksFailInOrder) {
  // Copies, so that the test can damage the pack without changing the fixture. The damage piles up
  // and is not repaired, running from the last check to the first: with both files gone the
  // message names the model, which proves that it is checked before the projector.
  Catalog catalog = packs_.catalog();
  Pack pack = packs_.pack_of("fake-2b");
  // Captures by reference, so each call sees the pack and the store as the steps before it left
  // them.
  const auto build = [&] {
    auto launch = build_llama_server_command(store(), catalog, pack, 1, kKey, 1);
    return launch ? std::string("built") : launch.error().message;
  };
  // The projector missing from the store.
  fs::remove(file("mmproj-F16.gguf"));
  EXPECT_EQ(build(), "mmproj-F16.gguf is not downloaded.");
  fs::remove(file("Fake-2B.gguf"));
  EXPECT_EQ(build(), "Fake-2B.gguf is not downloaded.");
  pack.model->part = "nothing";
  EXPECT_EQ(build(), "The model files are missing from the catalogue.");
  fs::remove(part_dir(store(), "llama-server") / "llama-server");
  EXPECT_EQ(build(), "The model server is not installed. Download the model again.");
  pack.model->server = "nothing";
  EXPECT_EQ(build(), "The model server is missing from this pack.");
  pack.model.reset();
  EXPECT_EQ(build(), "This pack has no model files.");
}

TEST_F(LaunchProfiles, SegmentationPackStartsTheScriptWithItsEnvironment) {
  const auto launch = build_segmentation_server_command(store(), packs_.catalog(),
                                                        packs_.pack_of("fake-seg"), 8124, kKey);
  ASSERT_TRUE(launch) << launch.error().message;
  const fs::path state = env_dir() / "state";
  EXPECT_EQ(launch->program, env_dir() / "venv" / "bin" / "python");
  EXPECT_EQ(launch->working_dir, env_dir());
  // Python is the program here, so the script's path has to be the first argument.
  EXPECT_EQ(launch->args, (std::vector<std::string>{(env_dir() / "segmentation_server.py").string(),
                                                    "--host", "127.0.0.1", "--port", "8124"}));
  EXPECT_EQ(launch->env, (std::vector<std::pair<std::string, std::string>>{
                             {"SEGMENTATION_TOKEN", kKey},
                             {"TOTALSEG_HOME_DIR", state.string()},
                             {"TOTALSEG_WEIGHTS_PATH", part_dir(store(), "seg-weights").string()},
                             {"TOTALSEG_FAST", "1"},
                             {"SEGMENTATION_TASKS", "total"},
                             {"MPLCONFIGDIR", state.string()},
                             {"NUMBA_CACHE_DIR", state.string()},
                             {"PYTHONNOUSERSITE", "1"},
                             {"PYTHONDONTWRITEBYTECODE", "1"},
                             {"HF_HUB_OFFLINE", "1"},
                             {"TOTALSEG_DEVICE", "cpu"}}));
  EXPECT_EQ(launch->log_file, store().modelsDir / "logs" / "totalsegmentator.log");
  EXPECT_EQ(launch->ready_timeout, 240s);
  // The builder makes this folder and writes the script itself; the fixture installs neither.
  EXPECT_TRUE(fs::is_directory(state));
  EXPECT_EQ(lumivane::testing::read_text(env_dir() / "segmentation_server.py"), segmentation_server_script());
}

TEST_F(LaunchProfiles, AnEditedScriptIsReplacedAndAnIdenticalOneLeftAlone) {
  const fs::path script = env_dir() / "segmentation_server.py";
  const auto build = [&] {
    return build_segmentation_server_command(store(), packs_.catalog(), packs_.pack_of("fake-seg"),
                                             1, kKey);
  };
  lumivane::testing::write_file(script, "print('edited')\n");
  ASSERT_TRUE(build());
  EXPECT_EQ(lumivane::testing::read_text(script), segmentation_server_script());

  // An hour back, so that a rewrite with the same content would still show as a newer time.
  const auto old_time = fs::file_time_type::clock::now() - 1h;
  fs::last_write_time(script, old_time);
  ASSERT_TRUE(build());
  EXPECT_EQ(fs::last_write_time(script), old_time);
}

TEST_F(LaunchProfiles, SegmentationChecksFailInOrderBeforeTouchingFiles) {
  Catalog catalog = packs_.catalog();
  Pack pack = packs_.pack_of("fake-seg");
  const auto build = [&] {
    auto launch = build_segmentation_server_command(store(), catalog, pack, 1, kKey);
    return launch ? std::string("built") : launch.error().message;
  };
  fs::remove(env_dir() / "venv" / "bin" / "python");
  EXPECT_EQ(build(), "TotalSegmentator is not installed. Download it again.");
  pack.segmentation->weights = "nothing";
  EXPECT_EQ(build(), "TotalSegmentator is incomplete in the catalogue.");
  // Both builds so far failed, and neither left a script or a state folder: the checks come before
  // the first write.
  EXPECT_FALSE(fs::exists(env_dir() / "segmentation_server.py"));
  EXPECT_FALSE(fs::exists(env_dir() / "state"));
  pack.segmentation.reset();
  EXPECT_EQ(build(), "This pack is not a segmentation model.");
}

TEST(SegmentationScript, IsPlainAsciiWithLineFeedsEndingInOne) {
  const std::string_view script = segmentation_server_script();
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(script.back(), '\n');
  for (char c : script) {
    // Tabs and carriage returns fail as well. A byte above 0x7f fails whether char is signed
    // (negative, so below 0x20) or unsigned; int(c) prints its number instead of a raw byte.
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
  }
}

}  // namespace
}  // namespace lumivane::core::local
