#include "app/window/page_allocator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumivane::app::window {
namespace {

struct AllocatorCase {
  const char* name;
  bool software_gl;
  std::optional<std::string> users;  // the user's own GLIBC_TUNABLES
  std::optional<std::string> switches;
};

TEST(PageAllocator, FixesTheMmapThresholdOnlyWhereTexturesAreTheProcesssOwnMemory) {
  const AllocatorCase cases[] = {
      {"software GL", true, std::nullopt, std::string(kFixedMmapThreshold)},
      {"a GPU", false, std::nullopt, std::nullopt},
      {"the user's own switches stand", true, "glibc.malloc.arena_max=2", std::nullopt},
      {"the user's own switches, even empty", true, "", std::nullopt},
  };
  for (const AllocatorCase& c : cases) {
    EXPECT_EQ(page_allocator_switches(c.software_gl, c.users), c.switches) << c.name;
  }
}

}  // namespace
}  // namespace lumivane::app::window
