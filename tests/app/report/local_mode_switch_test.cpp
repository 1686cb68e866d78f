// Choosing local mode while a report is being written and voice mode runs: both stop,
// and the page hears voice go off and the setup change once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/report/report_generate.h"
#include "app/voice/voice_slots.h"
#include "tests/app/report/report_fixture.h"

namespace lumivane::app {
namespace {

using testing::completed_reply;
using testing::observation;
using testing::rejection;
using testing::report_json;
using LocalModeSwitch = testing::ReportGenerateTest;

TEST_F(LocalModeSwitch, StopsTheReportAndVoiceAndAnnouncesOnce) {
  answer_with(completed_reply("completed", "Too late."));
  const core::runtime::StopFlag voice = *t().state().voice->session_job.claim();
  auto running = generate_later(report_json(R"("ct/chest")", {observation("Nodule. [hold]")}));
  wait_for_requests(1);
  ASSERT_NE(running_generation(), std::nullopt);

  // The voice and setup events from `first` on, as "name payload".
  const auto announced = [this](std::size_t first) {
    std::vector<std::string> seen;
    const auto all = t().app().events();
    for (std::size_t i = first; i < all.size(); ++i) {
      if (all[i].name == "voice-event" || all[i].name == "ai-setup-changed") {
        seen.push_back(all[i].name + " " + all[i].payload);
      }
    }
    return seen;
  };
  const std::size_t before = t().app().events().size();
  const CommandReply chosen = t().call("ai_setup_choose", R"({"mode":"local"})");
  ASSERT_TRUE(chosen.ok) << chosen.json;
  // The model server still holds its answer: the switch ended the generation.
  EXPECT_EQ(rejection(running.get()), kReportStopped);
  EXPECT_EQ(running_generation(), std::nullopt);
  EXPECT_TRUE(voice->load());
  EXPECT_FALSE(t().state().voice->session_job.busy());
  EXPECT_EQ(announced(before),
            (std::vector<std::string>{R"(voice-event {"type":"level","rms":0.0})",
                                      R"(voice-event {"type":"interim","text":""})",
                                      R"(voice-event {"type":"phase","phase":"off","error":""})",
                                      "ai-setup-changed null"}));

  // Leaving local mode stops no voice session.
  const core::runtime::StopFlag later = *t().state().voice->session_job.claim();
  const std::size_t back = t().app().events().size();
  ASSERT_TRUE(t().call("ai_setup_choose", R"({"mode":"cloud"})").ok);
  EXPECT_FALSE(later->load());
  EXPECT_EQ(announced(back), std::vector<std::string>{"ai-setup-changed null"});
}

}  // namespace
}  // namespace lumivane::app
