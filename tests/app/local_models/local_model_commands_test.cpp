/*
 * Drives the local model commands through the whole application, with small packs served by a
 * loopback download host, and checks three things after each call: the reply, the events sent to
 * the page and the pack's row in the status. Downloads run on their own threads, so the tests wait
 * for a job's final event before they read what it left behind. The last tests skip the commands
 * and call the throttled progress report, the duration text and the row builder directly, with
 * chosen clocks and memory sizes.
 */
#include "app/local_models/local_model_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/local_models/download_job.h"
#include "app/local_models/local_models_status.h"
#include "app/local_models/local_runtime_slot.h"
#include "core/local/pack_choice.h"
#include "tests/app/local_models/local_models_fixture.h"

namespace lumivane::app {
namespace {

namespace fs = std::filesystem;
using testing::body_of;
using testing::LocalModelCommands;
namespace local_core = core::local;
using lumivane::testing::file_entry;
using namespace std::chrono_literals;

TEST_F(LocalModelCommands, OneJobPerPackUntilItEndsThenANewOneReplacesIt) {
  // While the host holds its answers the job cannot end, so the refusals below do not race with
  // its completion.
  host_.hold(true);
  EXPECT_EQ(call("local_model_download", "alpha").json, "null");
  EXPECT_EQ(testing::rejection(call("local_model_download", "alpha")),
            "This model is already downloading.");
  EXPECT_EQ(testing::rejection(call("local_model_delete", "alpha")), "Cancel the download first.");
  const json::Value running = *row("alpha").as_object().find("job");
  EXPECT_EQ(running.as_object().find("phase")->as_string(), "downloading");
  // The total covers both files of the pack: the fixture makes them 3000 and 3100 bytes long, so
  // 6100 is expected before a single file is complete.
  EXPECT_EQ(running.as_object().find("total")->as_u64(),
            bodies_["Alpha.gguf"].size() + bodies_["alpha-proj.gguf"].size());

  EXPECT_EQ(call("local_model_cancel", "alpha").json, "null");
  // The cancel command's reply does not show that the job has ended; the final event does, and
  // only then is the delete below accepted.
  const std::string cancelled = final_event("alpha");
  EXPECT_NE(cancelled.find(R"("phase":"cancelled","done")"), std::string::npos) << cancelled;
  // A cancelled job is not a failed one, so it carries no error text.
  EXPECT_NE(cancelled.find(R"("error":null)"), std::string::npos) << cancelled;
  const CommandReply deleted = call("local_model_delete", "alpha");
  ASSERT_TRUE(deleted.ok) << deleted.json;
  // Deleting also clears the ended job from the row, so the page no longer shows the cancelled
  // download.
  EXPECT_TRUE(row("alpha").as_object().find("job")->is_null());

  host_.hold(false);
  EXPECT_EQ(call("local_model_download", "alpha").json, "null");
  // The cancelled job already sent one ending event for this pack, and event lists are never
  // cleared here, so that one is skipped.
  const std::string done = final_event("alpha", 1);
  EXPECT_NE(done.find(R"("phase":"done")"), std::string::npos) << done;
  // The fixture's clock stands still, which makes the duration exactly zero however long the real
  // download takes.
  EXPECT_NE(done.find(R"("detail":"Downloaded and checked in 0:00.","error":null,"elapsedSecs":0)"),
            std::string::npos)
      << done;
  // The cancelled job's end, the delete, then the download's end.
  EXPECT_TRUE(wait_for_events("ai-setup-changed", 3));
  EXPECT_EQ(row("alpha").as_object().find("state")->as_string(), "installed");
}

TEST_F(LocalModelCommands, AJobThatThrowsEndsFailedOnceAndTheNextDownloadStarts) {
  // Kept so that the second half of the test can download normally.
  const auto client = state().local_runtime->download_client;
  state().local_runtime->download_client =
      []() -> std::expected<core::net::HttpClient, std::string> {
    // Thrown rather than returned as an unexpected value, so it tests the job's handling of
    // exceptions, not its ordinary error path.
    throw std::runtime_error("no client today");
  };
  EXPECT_EQ(call("local_model_download", "alpha").json, "null");
  const std::string failed = final_event("alpha");
  EXPECT_NE(failed.find(R"("phase":"failed")"), std::string::npos) << failed;
  EXPECT_NE(failed.find("ended abnormally: no client today"), std::string::npos) << failed;
  // The final event can be seen while the job's thread is still finishing. After the join it can
  // add nothing more, which makes the count of one below conclusive and the swap of the client
  // factory free of a race.
  ASSERT_TRUE(state().local_runtime->download_jobs.slot("alpha").join_for(5s));
  EXPECT_EQ(events(events::kLocalModelsProgress.name).size(), 1u);

  state().local_runtime->download_client = client;
  EXPECT_EQ(call("local_model_download", "alpha").json, "null");
  const std::string done = final_event("alpha", 1);
  EXPECT_NE(done.find(R"("phase":"done")"), std::string::npos) << done;
}

TEST_F(LocalModelCommands, AnUpdateInstallationWaitsForARunningDownload) {
  host_.hold(true);
  EXPECT_EQ(call("local_model_download", "alpha").json, "null");
  // No update is ready in this test, as the last line shows, so this message also proves that the
  // running download is checked before the update itself.
  EXPECT_EQ(testing::rejection(app_->call("updater_install")),
            "A model is downloading. Let it finish or cancel it, then choose Restart to update.");
  host_.hold(false);
  EXPECT_NE(final_event("alpha").find(R"("phase":"done")"), std::string::npos);
  EXPECT_EQ(row("alpha").as_object().find("state")->as_string(), "installed");
  EXPECT_EQ(testing::rejection(app_->call("updater_install")), "No update is ready.");
}

TEST_F(LocalModelCommands, TheFirstAssistantDownloadedBecomesTheChoiceAndKeepsIt) {
  ASSERT_TRUE(call("local_model_download", "seg").ok);
  final_event("seg");
  // Only an assistant pack may become the stored choice. The setting is read straight after the
  // final event, so a job has to store its choice before it announces its end.
  EXPECT_EQ(stored_assistant(), "");
  ASSERT_TRUE(call("local_model_download", "alpha").ok);
  final_event("alpha");
  EXPECT_EQ(stored_assistant(), "alpha");
  ASSERT_TRUE(call("local_model_download", "beta").ok);
  final_event("beta");
  // A later download must not replace a choice that is already stored, even though both packs have
  // the same kind and rank.
  EXPECT_EQ(stored_assistant(), "alpha");
  EXPECT_TRUE(row("alpha").as_object().find("inUse")->as_bool());
  EXPECT_FALSE(row("beta").as_object().find("inUse")->as_bool());

  // An ended job's time goes on in the status; its final event kept the time at its end.
  clock_ += 7;
  // The job started at 1000 s on the fixture's clock, which now reads 1007 s.
  EXPECT_EQ(row("beta").as_object().find("job")->as_object().find("elapsedSecs")->as_u64(), 7u);
  EXPECT_NE(final_event("beta").find(R"("elapsedSecs":0)"), std::string::npos);
}

TEST_F(LocalModelCommands, UnknownPacksAndPacksNotReadyAreRefused) {
  for (const char* command :
       {"local_model_download", "local_model_use", "local_model_delete", "local_model_verify"}) {
    EXPECT_EQ(testing::rejection(call(command, "nope")), "Unknown model.") << command;
  }
  // Cancelling is the exception: with no job to stop it succeeds quietly, even for an id the
  // catalogue does not hold.
  EXPECT_EQ(call("local_model_cancel", "nope").json, "null");
  EXPECT_EQ(testing::rejection(call("local_model_use", "alpha")), "Download this model first.");
  ASSERT_TRUE(call("local_model_download", "seg").ok);
  final_event("seg");
  // The segmentation pack is installed by now, but only assistants can be chosen, and the refusal
  // has the same wording as for a missing pack.
  EXPECT_EQ(testing::rejection(call("local_model_use", "seg")), "Download this model first.");
  EXPECT_TRUE(wait_for_events("ai-setup-changed", 1));  // the download's end only
  // The wait above returns as soon as one event exists, so the exact count is checked apart: the
  // refused commands must not announce a change.
  EXPECT_EQ(events("ai-setup-changed").size(), 1u);
}

TEST_F(LocalModelCommands, UseAndDeleteKeepTheSettingInStep) {
  ASSERT_TRUE(call("local_model_download", "alpha").ok);
  final_event("alpha");
  ASSERT_TRUE(call("local_model_download", "beta").ok);
  final_event("beta");
  const CommandReply used = call("local_model_use", "beta");
  ASSERT_TRUE(used.ok) << used.json;
  EXPECT_EQ(stored_assistant(), "beta");
  // The reply to this command carries the pack rows, so the page can redraw without asking for the
  // status again.
  EXPECT_NE(used.json.find(R"("id":"beta")"), std::string::npos);
  EXPECT_TRUE(row("beta").as_object().find("inUse")->as_bool());

  const CommandReply deleted = call("local_model_delete", "beta");
  ASSERT_TRUE(deleted.ok) << deleted.json;
  // The deleted pack was the stored choice, so the setting is emptied rather than left naming a
  // pack that is gone.
  EXPECT_EQ(stored_assistant(), "");
  EXPECT_EQ(row("beta").as_object().find("state")->as_string(), "missing");
  EXPECT_TRUE(row("alpha").as_object().find("inUse")->as_bool());  // the default again
  // The fixture adds alpha, beta and seg in that order, so index 1 is beta's part and its first
  // file is Beta.gguf.
  EXPECT_FALSE(fs::exists(*local_core::downloaded_file_path(
      store_.store(), catalog_.parts[1].files.at("linux-x86_64")[0])));
}

TEST_F(LocalModelCommands, VerifyDeletesWhatNoLongerMatchesAndSaysSo) {
  const CommandReply nothing = call("local_model_verify", "alpha");
  // The reply lists the files that failed. A pack with nothing downloaded has none, and still gets
  // a final event so that the page sees the check end.
  EXPECT_EQ(nothing.json, "[]");
  EXPECT_NE(
      events(events::kLocalModelsProgress.name)
          .back()
          .find(
              R"("phase":"done","done":0,"total":0,"bytesPerSec":0,"detail":"Every file matches its SHA-256 checksum.","error":null,"elapsedSecs":0)"),
      std::string::npos);

  ASSERT_TRUE(call("local_model_download", "alpha").ok);
  final_event("alpha", 1);  // after the verification's own
  for (const local_core::FileEntry& f : catalog_.parts[0].files.at("linux-x86_64")) {
    // The new content has the length the catalogue states and differs only in its bytes, so a
    // comparison of sizes would miss it and only the checksum can tell.
    lumivane::testing::write_file(*local_core::downloaded_file_path(store_.store(), f),
                                  body_of(*f.bytes, 'z'));
  }
  const std::size_t before = events(events::kLocalModelsProgress.name).size();
  const CommandReply failed = call("local_model_verify", "alpha");
  EXPECT_EQ(failed.json, R"(["Alpha.gguf","alpha-proj.gguf"])");
  const std::vector<std::string> progress = events(events::kLocalModelsProgress.name);
  // The events are read without waiting because the command sends them before it returns. The
  // first reports the verifying step and the last the failure.
  ASSERT_EQ(progress.size(), before + 3);
  EXPECT_NE(progress[before].find(R"("phase":"verifying")"), std::string::npos);
  EXPECT_NE(
      progress.back().find(
          R"("phase":"failed","done":0,"total":0,"bytesPerSec":0,"detail":"","error":"Alpha.gguf, alpha-proj.gguf did not match its checksum and was deleted. Press Download to fetch it again.")"),
      std::string::npos)
      << progress.back();
  // Both files were deleted; with one of them left the state would be partial.
  EXPECT_EQ(row("alpha").as_object().find("state")->as_string(), "missing");
}

TEST_F(LocalModelCommands, StatusOfAMissingModelsFolder) {
  const json::Value s = status();
  const json::Object& o = s.as_object();
  // A folder that does not exist counts as empty and does not make the status fail.
  EXPECT_EQ(o.find("usedBytes")->as_u64(), 0u);
  EXPECT_EQ(o.find("modelsDir")->as_string(), store_.store().modelsDir.string());
  EXPECT_EQ(
      json::to_json(*o.find("hosts")),
      R"(["download-r2.pytorch.org","download.pytorch.org","files.pythonhosted.org","github.com","huggingface.co"])");
  EXPECT_FALSE(o.find("hardware")->as_object().find("freeDiskBytes")->is_null());
  for (const json::Value& r : o.find("packs")->as_array()) {
    EXPECT_EQ(r.as_object().find("state")->as_string(), "missing");
  }
}

// Progress goes through the sink with the jobs' clock: byte counts at most every
// 250 ms, every change of step at once.
TEST_F(LocalModelCommands, ByteCountsAreThrottledAndStepsAreNot) {
  // The job is entered by hand with a total of 9 bytes and no download behind it, so the reports
  // below are the only source of progress events.
  ASSERT_TRUE(state().local_runtime->download_jobs.start("beta", 9));
  DownloadProgressSink sink{&app_->app(), "beta", SteadyTime(clock_.load() * 1s) - 1s};
  using Update = local_core::ProgressUpdate;
  const auto bytes = [](std::uint64_t done) {
    return Update{Update::Kind::Downloading, "Beta.gguf", done, 9, 1};
  };
  const std::size_t before = events(events::kLocalModelsProgress.name).size();
  // Offset in milliseconds on top of the fixture's clock. The job clock installed below reads it
  // by reference.
  std::int64_t ms = 0;
  const auto at = [&](std::int64_t t) {
    ms = t;
    state().local_runtime->download_jobs.set_clock(
        [this, &ms] { return SteadyTime(clock_.load() * 1s + ms * 1ms); });
  };
  // The cases run in order and share one sink, so each depends on when the last event was sent. A
  // step that is sent also restarts the interval, and a negative gap such as 100 - 251 counts as
  // too soon.
  const struct {
    std::int64_t ms;
    Update update;
    bool sent;
  } cases[] = {
      {0, bytes(1), true},     // the first always
      {249, bytes(2), false},  // too soon
      {250, bytes(3), true},   // 250 ms after the last one sent
      {251, {Update::Kind::Verifying, "Beta.gguf"}, true},
      {300, bytes(4), false},  // 49 ms after the verifying step
      {100, bytes(5), false},  // a clock that reads earlier
      {700, {Update::Kind::Installing, "beta-files part"}, true},
  };
  std::size_t sent = before;
  for (const auto& c : cases) {
    at(c.ms);
    report_download_progress(sink, c.update);
    sent += c.sent ? 1 : 0;
    // Checked after each update, so a wrong decision shows at its own time. Four of the seven
    // updates are sent in the end.
    EXPECT_EQ(events(events::kLocalModelsProgress.name).size(), sent) << c.ms;
  }
  // The installing update brings no byte counts of its own, yet its event shows the full 9 of 9,
  // although the last count reported was 5.
  EXPECT_NE(
      events(events::kLocalModelsProgress.name)
          .back()
          .find(
              R"("phase":"installing","done":9,"total":9,"bytesPerSec":1,"detail":"beta-files part")"),
      std::string::npos)
      << events(events::kLocalModelsProgress.name).back();
  // The clock in place refers to a local variable of this test, while the application lives until
  // the fixture is destroyed, so it has to be replaced before the test returns.
  state().local_runtime->download_jobs.set_clock(std::chrono::steady_clock::now);
}

TEST(DownloadJobDuration, MinutesBelowAnHourAndHoursFromThen) {
  // Minutes are padded only once there are hours: 187 s is 3 min 7 s, written 3:07, while 3725 s
  // is 1 h 2 min 5 s, written 1:02:05.
  const struct {
    std::uint64_t seconds;
    const char* text;
  } cases[] = {{0, "0:00"},       {59, "0:59"},      {187, "3:07"},      {3599, "59:59"},
               {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(format_job_duration(c.seconds), c.text) << c.seconds;
}

// ---- the rows: fit, recommendation and the pack in use --------------------------------

class PackRows : public ::testing::Test {
 protected:
  // Gives each pack one part with one file, whose content is the pack's id. A pack fits when
  // memory covers its need plus 4 GB, so the limits are 6 GB for seg, 7 GB for the two small ones
  // and 12 GB for big.
  PackRows() {
    const auto add = [this](std::string id, local_core::PackKind kind, std::uint32_t rank,
                            std::uint64_t ram, bool installed) {
      const local_core::FileEntry f = file_entry(id + ".gguf", id);
      catalog_.parts.push_back(
          lumivane::testing::part(id + "-files", local_core::InstallKind::none, {f}));
      catalog_.packs.push_back(lumivane::testing::pack(id, {id + "-files"}, kind, rank, ram));
      if (installed) store_.put(f, id);
    };
    add("seg", local_core::PackKind::segmentation, 1, 2'000'000'000, true);
    add("small-a", local_core::PackKind::assistant, 1, 3'000'000'000, true);
    add("small-b", local_core::PackKind::assistant, 1, 3'000'000'000, true);
    add("big", local_core::PackKind::assistant, 2, 8'000'000'000, false);
  }
  // Builds the rows for a computer with the given memory and an empty stored choice, so the pack
  // in use is the default one. Without an assistant able to serve, no pack is passed as chosen.
  std::vector<local::PackStatus> rows(std::uint64_t memory) {
    local_core::HardwareProbe probe;
    probe.platform = "linux-x86_64";
    probe.totalMemoryBytes = memory;
    const local_core::Pack* chosen =
        local_core::select_local_assistant_pack(catalog_, store_.store(), "");
    return build_pack_rows(catalog_, store_.store(), probe,
                           chosen ? std::optional<std::string_view>(chosen->id) : std::nullopt, {});
  }
  // Writes only the flags that are set, in row order, so one string comparison checks both the
  // flags and the sorting.
  static std::string describe(const std::vector<local::PackStatus>& rows) {
    std::string out;
    for (const local::PackStatus& r : rows) {
      out += r.id + (r.fits ? " fits" : "") + (r.recommended ? " recommended" : "") +
             (r.inUse ? " in-use" : "") + "; ";
    }
    return out;
  }

  lumivane::testing::StoreDir store_;
  local_core::Catalog catalog_;
};

// The expected strings also fix the order: assistants come before segmentation, the recommended
// one leads its kind, and the rest follow by falling rank.
TEST_F(PackRows, TheFitBoundaryAndTheTieBreaksOfRecommendationAndUse) {
  // Exactly the big pack's need plus 4 GB: it fits and, of the highest rank, is
  // recommended, although it is not installed.
  EXPECT_EQ(describe(rows(12'000'000'000)),
            "big fits recommended; small-a fits in-use; small-b fits; seg fits recommended; ");
  // One byte less: among equal ranks the later pack is recommended, the earlier in use.
  EXPECT_EQ(describe(rows(11'999'999'999)),
            "small-b fits recommended; big; small-a fits in-use; seg fits recommended; ");
  // The small packs need 7 GB and no longer fit, so no assistant is recommended, but small-a stays
  // in use because use does not depend on fit. For seg, 2 GB plus 4 GB is met exactly.
  EXPECT_EQ(describe(rows(6'000'000'000)), "big; small-a in-use; small-b; seg fits recommended; ");
  // One byte less and seg drops out as well, leaving no recommendation of either kind.
  EXPECT_EQ(describe(rows(5'999'999'999)), "big; small-a in-use; small-b; seg; ");
}

}  // namespace
}  // namespace lumivane::app
