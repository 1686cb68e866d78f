#pragma once

// Report generation against a model server on loopback that speaks the Responses wire
// form: an application with one template, OpenAI pointed at the server, and reports and
// observations as the page sends them.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ai/ai_setup_slot.h"
#include "app/report/report_slot.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings.h"
#include "tests/app/app_fixture.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/support/gate.h"

namespace lumivane::app::testing {

using core::ai::testing::FakeProvider;
using lumivane::testing::write_file;
using namespace std::chrono_literals;

inline const std::string kExampleTemplate =
    "---\nname: CT Chest\nmodality: CT\n---\nFINDINGS:\nLungs clear.\nNo effusion.\nIMPRESSION:\n"
    "Normal.\n";

using lumivane::testing::Gate;

inline std::string completed_reply(std::string_view status, std::string_view text) {
  return R"({"id":"resp_1","status":")" + std::string(status) +
         R"(","output":[{"type":"message","role":"assistant","content":[{"type":"output_text","text":)" +
         json::to_json(std::string(text)) + "}]}]}";
}

// The user message's text of a recorded request.
inline std::string dictation_of(const std::string& body) {
  const json::Value request = json_of(body);
  const json::Value& input = *request.as_object().find("input");
  return input.as_array().at(0).as_object().find("content")->as_string();
}

class ReportGenerateTest : public core::ai::testing::ClientTest {
 protected:
  ReportGenerateTest() : app_(resources_.path()) {
    write_file(resources_.path() / "templates" / "ct" / "chest.txt", kExampleTemplate);
  }

  void TearDown() override {
    gate_.open();
    ClientTest::TearDown();
  }

  TestApp& t() { return app_; }

  // Configures OpenAI as the cloud source, its address the fake model server's.
  void use_fake_model() {
    t().state().ai_setup->endpoints.api(::lumivane::ai::ProviderKind::openai) = fake_.url("/v1");
    ASSERT_TRUE(t().state().secrets->write_secret("OPENAI_API_KEY", "sk-test"));
    set_setting("VELTRA_PROVIDER", "openai");
    set_setting("AI_MODE", "cloud");
  }

  void set_setting(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_setting(t().state(), key, value));
  }

  // Answers every request with `reply`; requests whose dictation holds "[hold]" only once
  // the gate opens.
  void answer_with(std::string reply) {
    fake_.post("/v1/responses", [this, reply](const httplib::Request& req, httplib::Response& res) {
      if (dictation_of(req.body).find("[hold]") != std::string::npos) gate_.wait();
      res.set_content(reply, "application/json");
    });
    fake_.start();
    use_fake_model();
  }

  // Waits until the fake server has received `count` requests.
  void wait_for_requests(std::size_t count) {
    for (int i = 0; i < 3000 && fake_.count() < count; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(fake_.count(), count);
  }

  std::future<CommandReply> generate_later(const std::string& report) {
    return std::async(std::launch::async, [this, report] { return generate(report); });
  }

  CommandReply generate(const std::string& report) {
    return t().call("report_generate", R"({"report":)" + report + "}");
  }

  // The running generation's stop flag.
  std::optional<core::runtime::StopFlag> running_generation() {
    core::runtime::StopFlag claim = t().state().report_run->job.stop_flag();
    if (!claim) return std::nullopt;
    return claim;
  }

  lumivane::testing::TempDir resources_;
  TestApp app_;
  Gate gate_;
  FakeProvider fake_;
};

// A report as the page sends it: its template and observations (each a JSON object).
inline std::string report_json(std::string template_id,
                               const std::vector<std::string>& observations) {
  std::string list;
  for (const std::string& o : observations) list += (list.empty() ? "" : ",") + o;
  return R"({"id":"r1","studyUID":null,"templateId":)" + template_id + R"(,"observations":[)" +
         list + R"(],"text":"","generatedAt":null,"updatedAt":"2024-01-01"})";
}

inline std::string observation(const std::string& text, const std::string& view = "") {
  return R"({"id":"o","text":)" + json::to_json(text) + (view.empty() ? "" : R"(,"view":)" + view) +
         R"(,"createdAt":"2024-01-01"})";
}

}  // namespace lumivane::app::testing
