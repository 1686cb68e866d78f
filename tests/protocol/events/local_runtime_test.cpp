/*
 * Compares the local runtime and model import payloads, written straight into a JSON writer, with
 * their exact text.
 */
#include "protocol/events/local_runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace lumivane::events {
namespace {

std::string runtime(const LocalRuntimeEvent& event) {
  json::Writer w;
  serialize_local_runtime_payload(w, event);
  return w.take();
}

TEST(LocalRuntimePayloads, Written) {
  EXPECT_EQ(
      runtime({LocalRuntimeKind::segmentation, "Starting TotalSegmentator on this computer…"}),
      R"({"kind":"segmentation","text":"Starting TotalSegmentator on this computer…"})");
  EXPECT_EQ(runtime({LocalRuntimeKind::assistant, {}}), R"({"kind":"assistant","text":null})");
  json::Writer w;
  // The largest 64-bit count must come out digit for digit. Passing it through a double would
  // round it to 18446744073709551616.
  serialize_local_models_import_payload(w, {5, std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(w.take(), R"({"done":5,"total":18446744073709551615})");
}

}  // namespace
}  // namespace lumivane::events
