/*
 * Checks how the AI set-up status follows from settings, secrets and environment, and what the
 * set-up commands write, announce and stop. The `AiSetup` fixture fills the stores of its own app
 * directly with `set`, which bypasses the commands. `status` rebuilds the answer on each call, so
 * tests alternate between changing a store and reading again. The local-mode switch lies outside
 * the app and is cleared when the fixture goes.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/ai/accounts_slot.h"
#include "app/ai/ai_setup_commands.h"
#include "app/ai/ai_setup_hooks.h"
#include "app/ai/ai_setup_slot.h"
#include "app/ai/ai_setup_status.h"
#include "app/assistant/assistant_slots.h"
#include "app/scan_review/scan_review_slot.h"
#include "app/secrets/secret_store.h"
#include "app/segmentation/anatomy_job_list.h"
#include "app/settings/settings.h"
#include "core/ai/setup/ai_config.h"
#include "core/net/policy.h"
#include "core/scan_review/review_service.h"
#include "tests/app/app_fixture.h"

namespace lumivane::app {
namespace {

namespace ai = core::ai;
using ::lumivane::ai::AiSetupStatus;

// `set` sends these names to the secret store and all others to the settings, so a key missing
// here would be stored as a plain setting.
const std::string kSecrets[] = {"HALVORIX_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY",
                                "GEMINI_API_KEY", "OPENROUTER_API_KEY"};

class AiSetup : public ::testing::Test {
 protected:
  AiSetup() {
    // Replaces the environment lookup, so variables of the machine running the tests do not reach
    // this reader. The map is searched when the app asks, so a test can change `env_` between two
    // `status` calls.
    state().ai_setup->read_env = [this](std::string_view name) -> std::optional<std::string> {
      const auto found = env_.find(std::string(name));
      if (found == env_.end()) return std::nullopt;
      return found->second;
    };
  }
  ~AiSetup() override { core::net::set_local_mode(false); }

  AppState& state() { return app_.state(); }
  void set(const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
      const bool secret =
          std::find(std::begin(kSecrets), std::end(kSecrets), key) != std::end(kSecrets);
      if (secret) {
        ASSERT_TRUE(state().secrets->write_secret(key, value));
      } else {
        ASSERT_TRUE(store_setting(state(), key, value));
      }
    }
  }
  std::optional<std::string> stored(const std::string& key) {
    const auto values = load_settings(*state().library);
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  AiSetupStatus status() { return build_ai_setup_status(state()); }
  // Counts only events whose payload is the text `null`; one with the right name and other data is
  // passed over.
  std::size_t setup_events() {
    std::size_t n = 0;
    for (const events::Event& e : app_.app().events())
      n += e.name == "ai-setup-changed" && e.payload == "null";
    return n;
  }
  std::uint64_t generation() { return state().assistant->conversation_generation.load(); }

  std::map<std::string, std::string> env_;
  testing::TestApp app_;
};

// The pointer leads into `status.models`, so the status has to be kept in a variable while it is
// used. An id that is not listed gives null.
const ::lumivane::ai::AiModelEntry* entry(const AiSetupStatus& status, std::string_view id) {
  for (const auto& m : status.models) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

TEST_F(AiSetup, SummaryReadinessAndProviderFollowTheSettings) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> settings;
    std::string mode, provider, summary;
    bool ready;
    std::optional<std::string> problem;
  };
  const std::string local_hint =
      "Download a model for this computer in Settings \u203a AI to use the assistant.";
  const std::string sol_hint =
      "To use GPT-6.2 Sol, connect your OpenAI account with an API key, or subscribe to "
      "Lumivane Credits.";
  // An unknown mode counts as no mode: `Cloud` with a capital gives the same status as nothing
  // set. The OpenAI key changes the model as well as the readiness, from GPT-6.2 Sol to GPT-6
  // Nova.
  const std::vector<Case> cases = {
      {"nothing set", {}, "", "", "Not set up", false, sol_hint},
      {"\"Cloud\" is no mode", {{"AI_MODE", "Cloud"}}, "", "", "Not set up", false, sol_hint},
      {"cloud without the key",
       {{"AI_MODE", "cloud"}},
       "cloud",
       "openai",
       "Cloud \u00b7 GPT-6.2 Sol \u00b7 not connected",
       false,
       sol_hint},
      {"cloud with the key",
       {{"AI_MODE", "cloud"}, {"OPENAI_API_KEY", "sk-secret-1"}},
       "cloud",
       "openai",
       "Cloud \u00b7 GPT-6 Nova \u00b7 OpenAI",
       true,
       std::nullopt},
      {"local without a pack",
       {{"AI_MODE", "local"}},
       "local",
       "",
       "Local \u00b7 no model yet",
       false,
       local_hint},
      {"a bad provider",
       {{"VELTRA_PROVIDER", "nobody"}},
       "",
       "",
       "Not set up",
       false,
       std::string(ai::kBadProviderText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp fresh;
    for (const auto& [key, value] : c.settings) {
      const bool secret = key.ends_with("_API_KEY");
      if (secret) {
        ASSERT_TRUE(fresh.state().secrets->write_secret(key, value));
      } else {
        ASSERT_TRUE(store_setting(fresh.state(), key, value));
      }
    }
    const AiSetupStatus s = build_ai_setup_status(fresh.state());
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.provider, c.provider);
    EXPECT_EQ(s.summary, c.summary);
    EXPECT_EQ(s.ready, c.ready);
    EXPECT_EQ(s.problem, c.problem);
    // Keys never leave: the JSON form says only whether one is set.
    EXPECT_EQ(::lumivane::ai::serialize_ai_setup_status(s).find("sk-secret"), std::string::npos);
  }
  core::net::set_local_mode(false);
}

TEST_F(AiSetup, OffWinsOverEveryKey) {
  set({{"AI_MODE", "off"},
       {"OPENAI_API_KEY", "o"},
       {"OPENROUTER_API_KEY", "r"},
       {"HALVORIX_API_KEY", "h"}});
  // Three keys are stored, but with the mode off the status names no provider or destination, and
  // no missing key either.
  const AiSetupStatus s = status();
  EXPECT_EQ(s.summary, "Off");
  EXPECT_EQ(s.problem, std::string(ai::kAiOffText));
  EXPECT_EQ(s.provider, "");
  EXPECT_EQ(s.destination, "");
  EXPECT_FALSE(s.routing);
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.missing, std::nullopt);
}

TEST_F(AiSetup, ThePickerListsLegacyModelsOnlyWhileInUse) {
  set({{"OPENAI_API_KEY", "o"}});
  const AiSetupStatus s = status();
  // No `AI_MODEL` was stored, so this is the automatic choice. It is legacy yet listed because it
  // is in use, while the unused `gpt-6.1-sol` is left out; that one can still be selected by id,
  // as a later test does.
  EXPECT_EQ(s.model.id, "gpt-6-nova");
  ASSERT_NE(entry(s, "gpt-6-nova"), nullptr);
  EXPECT_TRUE(entry(s, "gpt-6-nova")->legacy);
  EXPECT_EQ(entry(s, "gpt-6.1-sol"), nullptr);
  EXPECT_EQ(s.model.source, "openai");
  EXPECT_EQ(s.model.sourceLabel, "your OpenAI API key");
  EXPECT_EQ(s.model.costHint, std::nullopt);  // the user's own key
  ASSERT_EQ(s.model.sourceChoices.size(), 1u);
  EXPECT_EQ(s.model.sourceChoices[0].label, "Your OpenAI API key");
  EXPECT_TRUE(s.routing);  // the OpenAI decisions service
}

TEST_F(AiSetup, CostHintsSpeakOfCreditsOnly) {
  set({{"OPENROUTER_API_KEY", "r"}});
  for (const auto& m : status().models) {
    EXPECT_TRUE(m.runnable) << m.id;
    EXPECT_EQ(m.costHint, std::nullopt) << m.id;
  }
  set({{"HALVORIX_API_KEY", "h"}, {"VELTRA_PROVIDER", "halvorix"}});
  // The OpenRouter key is still stored; naming the provider is what moves the model to the
  // gateway, and the hints come with it.
  AiSetupStatus s = status();
  EXPECT_EQ(s.model.id, "gpt-6-nova");
  EXPECT_EQ(s.model.source, "halvorix");
  EXPECT_EQ(s.model.costHint, "uses more credits");
  EXPECT_EQ(entry(s, "gpt-6-luna")->costHint, "uses fewer credits");
  EXPECT_EQ(entry(s, "gpt-6.2-sol")->costHint, std::nullopt);  // standard cost
}

TEST_F(AiSetup, AModelNoSourceRunsIsMissingItsKey) {
  set({{"VELTRA_PROVIDER", "openai"}});
  AiSetupStatus s = status();
  // No key is stored, so the chosen provider is reported as missing, with credits offered as the
  // other way to run the model. The source is empty in this state.
  ASSERT_TRUE(s.missing);
  EXPECT_EQ(s.missing->provider, "openai");
  EXPECT_TRUE(s.missing->credits);
  EXPECT_EQ(s.model.source, "");
  EXPECT_EQ(s.model.costHint, "uses more credits");  // the gateway could run it
  EXPECT_FALSE(entry(s, "grok-4.7")->runnable);
  set({{"AI_MODE", "local"}});
  // The provider setting is still there, but local mode reports no missing cloud key.
  EXPECT_EQ(status().missing, std::nullopt);
}

TEST_F(AiSetup, NeedsSetupOnlyOnAFirstRun) {
  EXPECT_TRUE(status().needsSetup);
  // The variables build up: the script stays set for the rest of the test. It suppresses the
  // set-up, and of the two values tried for the second variable only 1 brings it back; `true` does
  // not.
  env_["LUMIVANE_SCRIPT"] = "/tmp/script";
  EXPECT_FALSE(status().needsSetup);
  env_["LUMIVANE_FIRST_RUN"] = "true";
  EXPECT_FALSE(status().needsSetup);
  env_["LUMIVANE_FIRST_RUN"] = "1";
  EXPECT_TRUE(status().needsSetup);
  // Stored sign-in tokens count as set up even while the first-run variable is 1. Writing no value
  // removes them, and the set-up is asked for again.
  ASSERT_TRUE(state().secrets->write_secret(
      std::string(kChatGptAuthKey),
      json::to_json(::lumivane::ai::ChatGptTokens{"id", "at", "rt", "acct", 1, false})));
  EXPECT_FALSE(status().needsSetup);  // signed in with ChatGPT
  ASSERT_TRUE(state().secrets->write_secret(std::string(kChatGptAuthKey), std::nullopt));
  EXPECT_TRUE(status().needsSetup);
  set({{"OPENROUTER_API_KEY", "r"}});
  EXPECT_FALSE(status().needsSetup);
}

TEST_F(AiSetup, TheCreditsPart) {
  set({{"HALVORIX_AI_URL", "https://api.halvorix.ai/api/ai/v1//"}});
  // The two slashes at the end do not make the address a custom one.
  EXPECT_FALSE(status().credits.customUrl);
  set({{"HALVORIX_AI_URL", "https://other.example/api/ai/v1"}});
  EXPECT_TRUE(status().credits.customUrl);
  EXPECT_EQ(status().credits.baseUrl, "https://other.example/api/ai/v1");

  // The account is put into the slot by hand, so no gateway has to supply it. The slot holds a
  // copy, which is why `account` is assigned again after its kind changes.
  core::ai::CreditsAccount account;
  account.kind = "subscription";
  account.remaining = 0;
  state().accounts->credits_account = account;
  state().accounts->credits_problem = "A problem.";
  EXPECT_EQ(status().credits.status, std::nullopt);  // no key: nothing of the account
  EXPECT_EQ(status().credits.statusError, std::nullopt);
  set({{"HALVORIX_API_KEY", "h"}});
  ASSERT_TRUE(status().credits.status);
  // A remaining amount of 0 does not put a subscription out; the same amount with the kind
  // `credits` does.
  EXPECT_FALSE(status().credits.status->out);
  account.kind = "credits";
  state().accounts->credits_account = account;
  EXPECT_TRUE(status().credits.status->out);
  EXPECT_EQ(status().credits.statusError, "A problem.");
  // The key stays stored, so the empty answers below come from the cleared caches and not from a
  // missing key.
  clear_ai_caches(state());
  EXPECT_EQ(status().credits.status, std::nullopt);
  EXPECT_EQ(status().credits.statusError, std::nullopt);
}

TEST_F(AiSetup, BadChoicesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string command, arguments, text;
  };
  // Values are matched exactly, so a capital letter or a display name such as `GPT-6 Luna` is
  // refused, and an empty provider is not taken as one left out. Where the mode is valid and the
  // provider is not, the mode must not be stored either.
  const std::vector<Case> cases = {
      {"ai_setup_choose", R"({"mode":"Cloud"})", "Choose Cloud, Local or Off."},
      {"ai_setup_choose", R"({"mode":"cloud","provider":"local"})", "Unknown provider."},
      {"ai_setup_choose", R"({"mode":"cloud","provider":""})", "Unknown provider."},
      {"ai_set_source", R"({"source":"OpenAI"})", "Unknown provider."},
      {"ai_select_model", R"({"model":"GPT-6 Luna"})", "That model is not in the list."},
      {"ai_open_page", R"({"page":"elsewhere"})", "Unknown page."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::rejection(app_.call(c.command, c.arguments)), c.text) << c.arguments;
  }
  EXPECT_TRUE(load_settings(*state().library).empty());
  EXPECT_EQ(setup_events(), 0u);
}

TEST_F(AiSetup, TheSameChoiceAgainAnnouncesButKeepsTheConversation) {
  set({{"OPENAI_API_KEY", "o"}});
  ASSERT_TRUE(app_.call("ai_setup_choose", R"({"mode":"cloud","provider":"openai"})").ok);
  // Read after the first call, because that call may raise it; only the repeat has to leave it
  // alone.
  const std::uint64_t after_first = generation();
  ASSERT_TRUE(app_.call("ai_setup_choose", R"({"mode":"cloud","provider":"openai"})").ok);
  EXPECT_EQ(generation(), after_first);
  EXPECT_EQ(setup_events(), 2u);
  EXPECT_EQ(stored("AI_MODEL"), "gpt-6-nova");  // the automatic choice, pinned
  ASSERT_TRUE(app_.call("ai_select_model", R"({"model":"gpt-6.1-sol"})").ok);  // legacy
  EXPECT_EQ(generation(), after_first + 1);
}

TEST_F(AiSetup, SelectingAModelWhileOffSwitchesToCloud) {
  set({{"AI_MODE", "off"}});
  const auto reply = app_.call("ai_select_model", R"({"model":"claude-opus-5.5"})");
  // No key is stored: the selection succeeds all the same, and the reply already carries the new
  // mode.
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(stored("AI_MODE"), "cloud");
  EXPECT_NE(reply.json.find(R"("mode":"cloud")"), std::string::npos);
}

TEST_F(AiSetup, LocalModeStopsTheNetworkWorkOnce) {
  const core::runtime::StopFlag chat = *state().assistant->chat_job.claim();
  const auto service = review_service(app_.app(), state());
  ASSERT_TRUE(service->claim());
  const core::runtime::StopFlag review = service->stop_flag();
  // The second argument tells network jobs from local ones: the `true` job is stopped below and
  // the `false` one goes on.
  const AnatomyJobHandle screening = *register_anatomy_job(*state().anatomy_jobs, true);
  const AnatomyJobHandle local_segmentation = *register_anatomy_job(*state().anatomy_jobs, false);

  set({{"AI_MODE", "local"}});
  // `set` only stores the mode; this call makes it take effect.
  apply_ai_mode(app_.app());
  EXPECT_TRUE(core::net::local_mode_on());
  EXPECT_TRUE(chat->load());
  EXPECT_TRUE(review->load());
  EXPECT_TRUE(screening.cancel()->load());
  EXPECT_FALSE(local_segmentation.cancel()->load());
  // Cancelling sets a flag and does not take the job off the list, so both still count.
  EXPECT_EQ(listed_anatomy_jobs(*state().anatomy_jobs), 2u);

  // Choosing the same mode again stops nothing; the provider waits for cloud mode.
  const AnatomyJobHandle later = *register_anatomy_job(*state().anatomy_jobs, true);
  ASSERT_TRUE(app_.call("ai_setup_choose", R"({"mode":"local","provider":"anthropic"})").ok);
  // Registered after the switch, so a set flag here would mean that the stop had run a second
  // time.
  EXPECT_FALSE(later.cancel()->load());
  EXPECT_EQ(stored("VELTRA_PROVIDER"), "anthropic");

  // Back to cloud: the automatic choice sees the old local mode and pins nothing.
  ASSERT_TRUE(app_.call("ai_setup_choose", R"({"mode":"cloud"})").ok);
  EXPECT_FALSE(core::net::local_mode_on());
  EXPECT_EQ(stored("AI_MODEL"), std::nullopt);
}

TEST_F(AiSetup, PagesOpenInTheBrowserUnlessLocalModeIsOn) {
  set({{"HALVORIX_AI_URL", "https://gw.example/api/ai/v1/"}});
  ASSERT_TRUE(app_.call("ai_open_page", R"({"page":"credits-account"})").ok);
  ASSERT_TRUE(app_.call("ai_open_page", R"({"page":"openai-keys"})").ok);
  // The account page keeps the host of the configured gateway and drops its path; the keys page
  // does not depend on the gateway.
  EXPECT_EQ(app_.app().opened_urls(),
            (std::vector<std::string>{"https://gw.example/account",
                                      "https://platform.openai.com/api-keys"}));
  set({{"AI_MODE", "local"}});
  apply_ai_mode(app_.app());
  EXPECT_EQ(testing::rejection(app_.call("ai_open_page", R"({"page":"gemini-keys"})")),
            "Local mode is on, so web links is off: nothing leaves this computer.");
}

TEST_F(AiSetup, CancellingWithoutASignInStillAnnounces) {
  ASSERT_TRUE(app_.call("chatgpt_sign_in_cancel").ok);
  EXPECT_EQ(setup_events(), 1u);
}

TEST_F(AiSetup, AKeyStoredThroughTheSettingsFitsTheModelAndTheMode) {
  // Goes through the command and not through `set`, because the command is what fills in the mode:
  // `AI_MODE` has no stored value before it.
  ASSERT_TRUE(app_.call("settings_put", R"({"name":"ANTHROPIC_API_KEY","value":"a"})").ok);
  EXPECT_EQ(stored("AI_MODE"), "cloud");
  const AiSetupStatus s = status();
  EXPECT_TRUE(s.ready) << s.summary;
  EXPECT_EQ(s.provider, "anthropic");
  // A lower bound, so the test does not fix how many announcements one stored key makes.
  EXPECT_GE(setup_events(), 1u);
}

}  // namespace
}  // namespace lumivane::app
