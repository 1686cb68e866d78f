// The targeted search's step decision against a decisions service on 127.0.0.1 that the
// user stops while it answers.

#include <gtest/gtest.h>

#include "core/ai/decisions/client.h"
#include "core/assistant/targeted_search.h"
#include "protocol/json/json.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/support/run_task.h"

namespace lumivane::core::assistant {
namespace {

const std::string kView =
    R"({"screen":"viewer","studies":[{"id":"study-1","name":"Abdomen","series":[{"id":"s1",)"
    R"("modality":"CT","images":40}]}],"activeSeriesId":"s1","image":{"slice":12,"count":40,)"
    R"("windowWidth":350,"windowCenter":40}})";

// The stop comes as the service answers with a failure of its own; the client may see
// either first, and the search ends as stopped both ways. Repeated so that both orders
// come up.
TEST(SearchStop, AStepDecisionThatFailsOnceStoppedIsTheStoppedCase) {
  const core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  ai::testing::FakeProvider service;
  service.post("/api/alpha/decisions", [&](const httplib::Request&, httplib::Response& res) {
    stop->store(true);
    res.status = 500;
    res.set_content(R"({"error":{"message":"The service failed."}})", "application/json");
  });
  service.start();
  const std::shared_ptr<const ai::Decider> decider = ai::new_decider(
      {"key-9",
       "olvo-1",
       service.url("/api/alpha/decisions"),
       ai::DecisionsService::openrouter,
       {}},
      core::net::http_client_for(core::net::NetPurpose::CommandRouting),
      [](std::chrono::milliseconds, const std::atomic<bool>& stopped) { return stopped.load(); });
  const ViewerView view = *summarize_viewer_view(*json::parse(kView));
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    stop->store(false);
    NavigatorState state = new_navigator_session("find the lesion", view, {});
    const SearchInputs inputs{decider, nullptr, "olvo-1", {}, stop};
    auto stepped = lumivane::testing::run(run_targeted_search(inputs, state, std::nullopt));
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error().kind, core::FailureKind::stopped) << stepped.error().message;
  }
  EXPECT_EQ(service.count(), std::size_t(kRounds));
}

}  // namespace
}  // namespace lumivane::core::assistant
