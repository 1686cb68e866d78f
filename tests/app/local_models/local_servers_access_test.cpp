/*
 * Checks how callers obtain a running local server, using installed fake packs and real child
 * processes. A request picks a pack, shows a notice on the page while the server starts, and sends
 * a notice with null text when the attempt is over, whether it worked or not. The tests compare
 * the complete list of these events, so their number and order count too. Memory is simulated,
 * which lets a test force one server to make way for another.
 */
#include "app/local_models/local_servers_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/local_models/local_runtime_slot.h"
#include "protocol/events/table.h"
#include "tests/app/app_fixture.h"
#include "tests/core/local/installed_packs.h"
#include "tests/support/child_pids.h"
#include "tests/support/scoped_env.h"

namespace lumivane::app {
namespace {

namespace local = core::local;

// As the text of an event, null is what ends a notice.
const std::string kNull = R"(null)";

// Builds the exact payload expected. The text is not escaped, so it must not contain quotes or
// backslashes.
std::string runtime_event(const std::string& kind, const std::optional<std::string>& text) {
  return R"({"kind":")" + kind + R"(","text":)" + (text ? "\"" + *text + "\"" : kNull) + "}";
}

class LocalServersAccess : public ::testing::Test {
 protected:
  // The folder variable has to be set before the application is created in the body, and it points
  // into the store of packs_, which is therefore declared first.
  LocalServersAccess() : models_("LUMIVANE_MODELS_DIR", packs_.store().modelsDir.c_str()) {
    app_.emplace();
    app_->state().local_runtime->catalog = &packs_.catalog();
    // Reads the member at each call, so a test can lower the memory after a server has started.
    app_->state().local_runtime->available_memory = [this] { return available_; };
  }
  ~LocalServersAccess() override {
    // Reset by hand because members are otherwise destroyed only after this body, when the check
    // for child processes would already have run.
    app_.reset();  // the servers end with the application state
    EXPECT_TRUE(lumivane::testing::child_pids().empty()) << "a child process was left behind";
  }

  std::vector<std::string> runtime_events() {
    std::vector<std::string> out;
    for (const events::Event& e : app_->app().events()) {
      if (e.name == events::kLocalRuntime.name) out.push_back(e.payload);
    }
    return out;
  }
  // Gives the id of the pack whose server runs for this kind, or nothing when none does.
  std::optional<std::string> running(local::PackKind kind) {
    return local::running_pack_id(app_->state().local_runtime->servers, kind);
  }

  lumivane::testing::InstalledPacks packs_;
  lumivane::testing::ScopedEnv models_;
  // Plenty by default, so that only the test that lowers it sees a server paused.
  std::uint64_t available_ = 64'000'000'000;
  std::optional<testing::TestApp> app_;
};

TEST_F(LocalServersAccess, TwoCallersShareOneStartAndBothEndTheNotice) {
  std::optional<std::expected<local::LocalServerAccess, core::Failure>> a, b;
  // Each thread writes only its own result, and both are joined before the results are read, so no
  // lock is needed.
  std::thread first([&] { a.emplace(ensure_local_server(app_->app())); });
  std::thread second([&] { b.emplace(ensure_local_server(app_->app())); });
  first.join();
  second.join();
  ASSERT_TRUE(*a) << a->error().message;
  ASSERT_TRUE(*b) << b->error().message;
  // Equal keys show that both callers were given the same server, not one each.
  EXPECT_EQ((*a)->key, (*b)->key);
  EXPECT_EQ(running(local::PackKind::assistant), "fake-4b");  // the highest rank
  // One loading text means one start, while the two null texts show that each caller ends the
  // notice for itself.
  EXPECT_EQ(runtime_events(),
            (std::vector<std::string>{runtime_event("assistant", "Loading Fake 4B on this computer\u2026"),
                                      runtime_event("assistant", std::nullopt),
                                      runtime_event("assistant", std::nullopt)}));
}

TEST_F(LocalServersAccess, TheChosenPackIsStarted) {
  // Without this variable the higher-ranked fake-4b would start, as in the test above.
  lumivane::testing::ScopedEnv chosen("LOCAL_ASSISTANT", "fake-2b");
  ASSERT_TRUE(ensure_local_server(app_->app()));
  EXPECT_EQ(running(local::PackKind::assistant), "fake-2b");
}

TEST_F(LocalServersAccess, NoInstalledPackIsRefusedWithoutAnEvent) {
  // Only the model files go; the parts folder with the server program stays, so the refusals are
  // about the missing models.
  std::filesystem::remove_all(packs_.store().modelsDir / "files");
  const auto assistant = ensure_local_server(app_->app());
  ASSERT_FALSE(assistant);
  EXPECT_EQ(assistant.error(),
            (core::Failure{core::FailureKind::refused,
                           "Download a model for this computer in Settings \u203a AI to use the assistant."}));
  const auto segmentation = ensure_local_segmentation_server(app_->app());
  ASSERT_FALSE(segmentation);
  EXPECT_EQ(segmentation.error(),
            (core::Failure{core::FailureKind::refused,
                           "Download TotalSegmentator in Settings \u203a AI to find organs on this computer."}));
  // The refusal comes before any notice, so the page does not show a loading text for a server
  // that cannot start.
  EXPECT_TRUE(runtime_events().empty());
}

TEST_F(LocalServersAccess, AFailedStartStillEndsTheNotice) {
  // The old file must go first, because creating a link fails where a path already exists. The
  // link then points to nothing, so the pack is still picked and the failure comes only after the
  // loading notice.
  std::filesystem::remove(packs_.store().modelsDir / "parts" / "llama-server" / "llama-server");
  std::filesystem::create_symlink("/nonexistent/llama-server",
                                  packs_.store().modelsDir / "parts" / "llama-server" / "llama-server");
  const auto access = ensure_local_server(app_->app());
  ASSERT_FALSE(access);
  EXPECT_EQ(access.error(),
            (core::Failure{core::FailureKind::invalid_data,
                           "The model server is not installed. Download the model again."}));
  // Without the closing null the page would go on showing the loading text after the failure.
  EXPECT_EQ(runtime_events(),
            (std::vector<std::string>{runtime_event("assistant", "Loading Fake 4B on this computer\u2026"),
                                      runtime_event("assistant", std::nullopt)}));
  EXPECT_EQ(running(local::PackKind::assistant), std::nullopt);
}

TEST_F(LocalServersAccess, TheSegmentationServerPausesForTheAssistantWhenMemoryIsShort) {
  // Not const, so that the access can be moved into the short scope below and destroyed there. The
  // segmentation server is then running but no longer held by a caller.
  auto segmentation = ensure_local_segmentation_server(app_->app());
  ASSERT_TRUE(segmentation) << segmentation.error().message;
  { auto dropped = std::move(*segmentation); }
  // Too little for both servers side by side, so the idle one has to stop before the assistant
  // starts.
  available_ = 6'100'000'000;
  ASSERT_TRUE(ensure_local_server(app_->app()));
  EXPECT_EQ(running(local::PackKind::segmentation), std::nullopt);
  // The pause is reported under the assistant's kind, since it is part of that start, and one null
  // ends both of its texts.
  EXPECT_EQ(runtime_events(),
            (std::vector<std::string>{
                runtime_event("segmentation", "Starting TotalSegmentator on this computer\u2026"),
                runtime_event("segmentation", std::nullopt),
                runtime_event("assistant", "Pausing TotalSegmentator to free memory for Fake 4B\u2026"),
                runtime_event("assistant", "Loading Fake 4B on this computer\u2026"),
                runtime_event("assistant", std::nullopt)}));
}

}  // namespace
}  // namespace lumivane::app
