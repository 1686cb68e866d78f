#include "app/commands/import_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/headless/headless_app.h"

namespace lumivane::app {
namespace {

using namespace std::chrono_literals;
using Clock = ImportProgressEmitter::Clock;

TEST(ImportProgress, SendsAtMostOneUpdateIn33MillisecondsButEveryLastStep) {
  HeadlessApp app;
  Clock::time_point now{};
  ImportProgressEmitter sink(app, [&] { return now; });
  struct Step {
    Clock::duration after;  // since the previous step
    std::uint64_t current, total;
    bool sent;
  } steps[] = {
      {0ms, 1, 10, true},                        // the first update always goes
      {10ms, 2, 10, false},                      // too soon
      {22ms, 3, 10, false},                      // 32 ms after the last sent one: still too soon
      {1ms, 4, 10, true},                        // 33 ms
      {1ms, 10, 10, true},                       // the last step of its phase always goes
      {1ms, 0, 0, true},                         // and so does an empty phase
      {40ms, 5, 9, true},   {-5s, 6, 9, false},  // a clock behind the last send counts as no time
  };
  std::vector<std::string> expected;
  for (const Step& s : steps) {
    now += s.after;
    sink.emit_import_progress({"Reading DICOM images", s.current, s.total});
    if (s.sent) {
      expected.push_back(R"({"phase":"Reading DICOM images","current":)" +
                         std::to_string(s.current) + R"(,"total":)" + std::to_string(s.total) +
                         "}");
    }
  }
  std::vector<std::string> sent;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.name, "import-progress");
    sent.push_back(e.payload);
  }
  EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace lumivane::app
