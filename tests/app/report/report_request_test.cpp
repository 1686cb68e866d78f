// The request a report generation sends, as the model server on loopback receives it,
// for each route that takes the Responses form: its address, its headers and its body,
// with an observation made on the 25th image of series 3.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ai/ai_setup_slot.h"
#include "app/secrets/secret_store.h"
#include "core/library/study_library.h"
#include "tests/app/report/report_fixture.h"

namespace lumivane::app {
namespace {

namespace fs = std::filesystem;
using testing::completed_reply;
using testing::json_of;
using testing::observation;
using testing::report_json;
using ReportRequest = testing::ReportGenerateTest;

// The 25 images of one CT series, series number 3.
std::vector<fs::path> series_three() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(LUMIVANE_SERIES_THREE)) {
    files.push_back(entry.path());
  }
  return files;
}

TEST_F(ReportRequest, IsTheSameOnEveryResponsesRoute) {
  t().add_images(series_three());
  const auto studies = core::library::snapshot_studies(*t().state().library);
  ASSERT_EQ(studies.size(), 1u);
  const auto& series = studies[0].series.at(0);
  ASSERT_EQ(series.instances.size(), 25u);
  // The 25th image in the series' order (by position along the normal, so the file
  // numbered 1 here).
  const std::string view = R"({"target":{"studyUID":)" + json::to_json(studies[0].id) +
                           R"(,"seriesUID":)" + json::to_json(series.uid) + R"(,"instanceUID":)" +
                           json::to_json(series.instances.at(24).sopUID) + R"(,"frame":1}})";
  const std::string report = report_json(
      R"("ct/chest")",
      {observation("Nodule in the right lower lobe.", view), observation("No effusion.")});
  const std::string reply = completed_reply("completed", "#### FINDINGS\n\nNodule.");
  for (const std::string path :
       {"/v1/responses", "/router/api/v1/responses", "/gw/api/ai/v1/responses"}) {
    fake_.post(path, [reply](const httplib::Request&, httplib::Response& res) {
      res.set_content(reply, "application/json");
    });
  }
  fake_.start();

  struct Route {
    std::string source, key_setting, key, path, model;
  };
  const std::vector<Route> routes = {
      {"openai", "OPENAI_API_KEY", "sk-test", "/v1/responses", "gpt-6-nova"},
      // The router and the credits gateway name the model by its router id.
      {"openrouter", "OPENROUTER_API_KEY", "or-1", "/router/api/v1/responses", "openai/gpt-6-nova"},
      {"halvorix", "HALVORIX_API_KEY", "hk-1", "/gw/api/ai/v1/responses", "openai/gpt-6-nova"},
  };
  t().state().ai_setup->endpoints.api(::lumivane::ai::ProviderKind::openai) = fake_.url("/v1");
  t().state().ai_setup->endpoints.api(::lumivane::ai::ProviderKind::openrouter) =
      fake_.url("/router/api/v1");
  set_setting("HALVORIX_AI_URL", fake_.url("/gw/api/ai/v1"));
  set_setting("AI_MODE", "cloud");
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const Route& route = routes[i];
    SCOPED_TRACE(route.source);
    ASSERT_TRUE(t().state().secrets->write_secret(route.key_setting, route.key));
    set_setting("VELTRA_PROVIDER", route.source);
    const CommandReply answered = generate(report);
    EXPECT_EQ(answered, (CommandReply{true, R"("#### FINDINGS\n\nNodule.")"}));

    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), i + 1);
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method + " " + sent.path, "POST " + route.path);
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + route.key);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("X-Title"), "Lumivane");
    EXPECT_EQ(sent.header("Accept"), "(absent)");
    EXPECT_EQ(sent.header("HTTP-Referer"), "https://halvorix.ai");

    // The instructions are the template's; everything around them is fixed.
    const std::string instructions =
        json_of(sent.body).as_object().find("instructions")->as_string();
    EXPECT_TRUE(instructions.starts_with("system: "));
    EXPECT_NE(instructions.find("Use #### headings for each section: FINDINGS, IMPRESSION.\n"),
              std::string::npos);
    std::string body = sent.body;
    const std::string quoted = json::to_json(instructions);
    const std::size_t at = body.find(quoted);
    ASSERT_NE(at, std::string::npos);
    body.replace(at, quoted.size(), "\"...\"");
    EXPECT_EQ(body, R"({"model":")" + route.model +
                        R"(","instructions":"...","input":[{"role":"user","content":)"
                        R"("json {\"conversation\":\"Nodule in the right lower lobe. )"
                        R"([series 3, image 25]\\nNo effusion.\"}"}],)"
                        R"("reasoning":{"effort":"low"},"max_output_tokens":8000,"store":false})");
  }
}

}  // namespace
}  // namespace lumivane::app
