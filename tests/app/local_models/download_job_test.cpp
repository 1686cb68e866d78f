#include "app/local_models/download_job.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/local_models/local_runtime_slot.h"
#include "tests/app/local_models/local_models_fixture.h"

namespace lumivane::app {
namespace {

using testing::body_of;
using testing::LocalModelCommands;
namespace local_core = core::local;
using lumivane::testing::file_entry;

// What the page is told of the download jobs: each step's phase and line, the time the
// job took, and how a failed job ends.
class DownloadJobTexts : public LocalModelCommands {
 protected:
  // The jobs of the pack's progress events, in the order sent.
  std::vector<json::Object> jobs_of(const std::string& pack_id) {
    std::vector<json::Object> out;
    for (const std::string& e : events(events::kLocalModelsProgress.name)) {
      const json::Value v = testing::json_of(e);
      if (v.as_object().find("packId")->as_string() == pack_id) {
        out.push_back(v.as_object().find("job")->as_object());
      }
    }
    return out;
  }
  static std::string step(const json::Object& job) {
    return job.find("phase")->as_string() + " " + job.find("detail")->as_string();
  }
  static std::uint64_t number(const json::Object& job, const char* key) {
    return job.find(key)->as_u64();
  }
};

TEST_F(DownloadJobTexts, TheDoneLineGivesTheTimeFromTheStartToTheEnd) {
  ::testing::internal::CaptureStderr();
  const struct {
    std::int64_t seconds;
    const char* detail;
  } cases[] = {{59, "Downloaded and checked in 0:59."},
               {3599, "Downloaded and checked in 59:59."},
               {3725, "Downloaded and checked in 1:02:05."}};
  std::size_t ended = 0;
  for (const auto& c : cases) {
    if (ended > 0) {
      ASSERT_TRUE(call("local_model_delete", "alpha").ok);
    }
    host_.hold(true);  // the job waits in the first file while the clock moves on
    ASSERT_TRUE(call("local_model_download", "alpha").ok);
    clock_ += c.seconds;
    // The status counts a running job's time as it goes.
    const json::Value running = *row("alpha").as_object().find("job");
    EXPECT_EQ(number(running.as_object(), "elapsedSecs"), static_cast<std::uint64_t>(c.seconds));
    host_.hold(false);
    const json::Object job =
        testing::json_of(final_event("alpha", ended++)).as_object().find("job")->as_object();
    EXPECT_EQ(step(job), std::string("done ") + c.detail);
    EXPECT_EQ(number(job, "elapsedSecs"), static_cast<std::uint64_t>(c.seconds));
    EXPECT_EQ(number(job, "done"), number(job, "total"));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const char* line :
       {"local model alpha: done after 59 s\n", "local model alpha: done after 3599 s\n",
        "local model alpha: done after 3725 s\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
  }
  // A clock that reads earlier than the start gives no time at all.
  clock_ = 0;
  EXPECT_EQ(number(row("alpha").as_object().find("job")->as_object(), "elapsedSecs"), 0u);
}

// The jobs' clock stands still here, so of the byte counts only each job's first gets
// through; every check of a file does.
TEST_F(DownloadJobTexts, EachStepOfADownloadAsThePageSeesIt) {
  ASSERT_TRUE(call("local_model_download", "alpha").ok);
  final_event("alpha");
  const std::vector<json::Object> jobs = jobs_of("alpha");
  std::vector<std::string> steps;
  for (const json::Object& j : jobs) steps.push_back(step(j));
  EXPECT_EQ(steps, (std::vector<std::string>{"downloading Alpha.gguf", "verifying Alpha.gguf",
                                             "verifying alpha-proj.gguf",
                                             "done Downloaded and checked in 0:00."}));
  const std::uint64_t total = bodies_["Alpha.gguf"].size() + bodies_["alpha-proj.gguf"].size();
  ASSERT_EQ(jobs.size(), 4u);
  for (const json::Object& j : jobs) {
    EXPECT_EQ(number(j, "total"), total);
    EXPECT_TRUE(j.find("error")->is_null());
  }
  // A check keeps the byte counts the last count shown left.
  EXPECT_EQ(number(jobs[1], "done"), number(jobs[0], "done"));
  EXPECT_EQ(number(jobs[2], "done"), number(jobs[0], "done"));
  EXPECT_EQ(number(jobs[2], "bytesPerSec"), number(jobs[0], "bytesPerSec"));
  EXPECT_EQ(number(jobs[3], "done"), total);

  // A new job after the end shows its first byte count at once, with the clock unmoved.
  ASSERT_TRUE(call("local_model_delete", "alpha").ok);
  ASSERT_TRUE(call("local_model_download", "alpha").ok);
  final_event("alpha", 1);
  ASSERT_EQ(jobs_of("alpha").size(), 8u);
  EXPECT_EQ(step(jobs_of("alpha")[4]), "downloading Alpha.gguf");
}

TEST_F(DownloadJobTexts, AFailedJobKeepsWhatItShowedAndSaysWhy) {
  // An assistant pack whose second file the host does not have.
  const std::string gamma = body_of(2000, 'g');
  host_.serve("Gamma.gguf", gamma);
  catalog_.parts.push_back(lumivane::testing::part(
      "gamma-files", local_core::InstallKind::none,
      {file_entry("Gamma.gguf", gamma), file_entry("gamma-gone.gguf", "gone")}));
  catalog_.packs.push_back(lumivane::testing::pack("gamma", {"gamma-files"}));
  const std::uint64_t total = gamma.size() + 4;
  const std::string not_found = "The server answered HTTP 404. Try again later.";

  // Cancelling a pack without a job changes nothing.
  EXPECT_EQ(call("local_model_cancel", "gamma").json, "null");
  EXPECT_TRUE(row("gamma").as_object().find("job")->is_null());

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(call("local_model_download", "gamma").ok);
  json::Object failed = testing::json_of(final_event("gamma")).as_object().find("job")->as_object();
  std::vector<json::Object> jobs = jobs_of("gamma");
  ASSERT_GE(jobs.size(), 2u);
  const json::Object& before = jobs[jobs.size() - 2];
  EXPECT_EQ(failed.find("phase")->as_string(), "failed");
  EXPECT_EQ(failed.find("error")->as_string(), not_found);
  EXPECT_EQ(step(failed), "failed " + before.find("detail")->as_string());
  EXPECT_EQ(number(failed, "done"), number(before, "done"));
  EXPECT_EQ(number(failed, "total"), total);

  // A download connection that cannot be made fails before any step.
  state().local_runtime->download_client =
      []() -> std::expected<core::net::HttpClient, std::string> {
    return std::unexpected("No secure connection.");
  };
  ASSERT_TRUE(call("local_model_download", "gamma").ok);
  failed = testing::json_of(final_event("gamma", 1)).as_object().find("job")->as_object();
  EXPECT_EQ(jobs_of("gamma").size(), jobs.size() + 1);
  EXPECT_EQ(step(failed), "failed ");
  EXPECT_EQ(failed.find("error")->as_string(), "No secure connection.");
  EXPECT_EQ(number(failed, "done"), 0u);
  EXPECT_EQ(number(failed, "total"), total);

  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("local model gamma: failed after 0 s: " + not_found + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("local model gamma: failed after 0 s: No secure connection.\n"),
            std::string::npos)
      << log;
  // A failed assistant pack is not chosen; the page is told of each end.
  EXPECT_EQ(stored_assistant(), "");
  EXPECT_TRUE(wait_for_events("ai-setup-changed", 2));
  EXPECT_EQ(row("gamma").as_object().find("job")->as_object().find("error")->as_string(),
            "No secure connection.");
}

// The job asks the slot for the room on the models folder's disk; too little fails it
// before a byte is fetched.
TEST_F(DownloadJobTexts, ADiskWithoutRoomFailsTheJobWithWhatItNeedsAndHas) {
  std::filesystem::path asked;
  state().local_runtime->free_space = [&asked](const std::filesystem::path& folder) {
    asked = folder;
    return std::optional<std::uint64_t>(300'000'000);  // under the job's 512 MiB to spare
  };
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(call("local_model_download", "alpha").ok);
  const json::Object failed =
      testing::json_of(final_event("alpha")).as_object().find("job")->as_object();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(asked, store_.store().modelsDir);
  EXPECT_EQ(failed.find("phase")->as_string(), "failed");
  EXPECT_EQ(failed.find("error")->as_string(),
            "Not enough free space: 3.0 KB needed, 300 MB free on this disk.");
  EXPECT_EQ(number(failed, "done"), 0u);
}

}  // namespace
}  // namespace lumivane::app
