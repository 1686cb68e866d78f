#include "app/window/page_painting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lumivane::app::window {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string, std::less<>> g_environment;

std::optional<std::string> lookup(std::string_view name) {
  const auto found = g_environment.find(name);
  if (found == g_environment.end()) return std::nullopt;
  return found->second;
}

struct PaintingCase {
  const char* name;
  std::vector<std::string> devices;  // files under the fake /dev
  std::map<std::string, std::string, std::less<>> environment;
  bool cpu;
};

TEST(PagePainting, PaintsOnTheCpuOnlyWhereTheGlCanBeSoftwareAlone) {
  const PaintingCase cases[] = {
      {"no device at all", {}, {}, true},
      {"a card but no render node", {"dri/card0"}, {}, true},
      {"a render node", {"dri/card0", "dri/renderD128"}, {}, false},
      {"a second render node alone", {"dri/renderD129"}, {}, false},
      {"NVIDIA's device without DRM", {"nvidiactl", "nvidia0"}, {}, false},
      {"a render node, Mesa told to use software",
       {"dri/renderD128"},
       {{"LIBGL_ALWAYS_SOFTWARE", "1"}},
       true},
      {"a render node, software turned off",
       {"dri/renderD128"},
       {{"LIBGL_ALWAYS_SOFTWARE", "0"}},
       false},
      {"a render node, software turned off in words",
       {"dri/renderD128"},
       {{"LIBGL_ALWAYS_SOFTWARE", "No"}},
       false},
      {"a render node, software set empty",
       {"dri/renderD128"},
       {{"LIBGL_ALWAYS_SOFTWARE", ""}},
       true},
      {"the user's own choice: GPU", {}, {{std::string(kCpuPaintingVariable), "0"}}, false},
      {"the user's own choice: CPU, left as set",
       {"dri/renderD128"},
       {{std::string(kCpuPaintingVariable), "1"}},
       false},
  };
  for (const PaintingCase& c : cases) {
    const lumivane::testing::TempDir folder;
    const fs::path dev = folder.path() / "dev";
    fs::create_directories(dev);
    for (const std::string& file : c.devices) {
      fs::create_directories((dev / file).parent_path());
      std::ofstream(dev / file).put('\0');
    }
    g_environment = c.environment;
    EXPECT_EQ(should_paint_on_cpu(dev, lookup), c.cpu) << c.name;
  }
}

}  // namespace
}  // namespace lumivane::app::window
