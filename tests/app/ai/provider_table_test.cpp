// Which client the review-and-report factory opens for the settings, the stored keys and
// the signed-in accounts: each opened client sends one request to a loopback stand-in of
// every provider, which records where it went and how it was authorised.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/ai/accounts_slot.h"
#include "app/ai/ai_setup_slot.h"
#include "app/ai/model_factories.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings.h"
#include "tests/app/app_fixture.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/support/run_task.h"

namespace lumivane::app {
namespace {

using core::ai::testing::FakeProvider;
using lumivane::testing::run;

// What one case observes or expects: the provider's id, the model, the request's path, and one
// header with its value. Equality covers all five members, so a right path with a wrong key still
// fails.
struct Sent {
  std::string route, model, path, header, value;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// Lets a failed comparison print both sides as readable text.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << s.route << " " << s.model << " " << s.path << " " << s.header << "=" << s.value;
}

// One row of the table. Whether `sent` holds a value picks the branch of the test, and `refusal`
// is compared only when it does not, so rows that send leave it empty.
struct Case {
  std::string name;
  std::map<std::string, std::string> settings;  // a name ending in _API_KEY is a secret
  bool chatgpt_signed_in = false;
  std::optional<Sent> sent;  // none: refused with `refusal`
  std::string refusal;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The text for an application with no settings at all names GPT-6.2 Sol, while the row that
// chooses the credits without a key names GPT-6 Nova, so the two are not interchangeable.
const std::string kSolHint =
    "To use GPT-6.2 Sol, connect your OpenAI account with an API key, or subscribe to Lumivane "
    "Credits.";

// The rows pin the order of the choice. "off" comes before the source is even validated, since
// "nobody" brings no complaint about VELTRA_PROVIDER. With no source named, an OpenRouter key goes
// before an OpenAI key, and an OpenAI key before the credits. A chosen source that lacks its
// credentials may still fall back: ChatGPT without a sign-in goes to OpenAI when that key is
// there, and is refused when it is not.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"nothing set", {}, false, std::nullopt, kSolHint},
      {"off wins over every key",
       {{"AI_MODE", "off"}, {"OPENAI_API_KEY", "o"}, {"VELTRA_PROVIDER", "nobody"}},
       true,
       std::nullopt,
       "AI is off. Choose Cloud or Local in Settings \u203a AI to use it."},
      {"local without a pack ignores the keys",
       {{"AI_MODE", "local"}, {"OPENAI_API_KEY", "o"}},
       false,
       std::nullopt,
       "Download a model for this computer in Settings \u203a AI to use the assistant."},
      {"a source in capitals",
       {{"VELTRA_PROVIDER", "OpenAI"}, {"OPENAI_API_KEY", "o"}},
       false,
       std::nullopt,
       "VELTRA_PROVIDER must be halvorix, openai, chatgpt, anthropic, gemini or openrouter."},
      {"automatic with an OpenAI key",
       {{"OPENAI_API_KEY", "o"}},
       false,
       Sent{"openai", "gpt-6-nova", "/openai/v1/responses", "Authorization", "Bearer o"}},
      {"\"Cloud\" resolves as not chosen",
       {{"AI_MODE", "Cloud"}, {"OPENAI_API_KEY", "o"}},
       false,
       Sent{"openai", "gpt-6-nova", "/openai/v1/responses", "Authorization", "Bearer o"}},
      {"automatic prefers the OpenRouter key",
       {{"AI_MODE", "cloud"}, {"OPENAI_API_KEY", "o"}, {"OPENROUTER_API_KEY", "r"}},
       false,
       Sent{"openrouter", "openai/gpt-6-nova", "/openrouter/api/v1/responses", "Authorization",
            "Bearer r"}},
      {"the credits account chosen",
       {{"AI_MODE", "cloud"}, {"VELTRA_PROVIDER", "halvorix"}, {"HALVORIX_API_KEY", "h"}},
       false,
       Sent{"halvorix", "openai/gpt-6-nova", "/gw/api/ai/v1/responses", "Authorization",
            "Bearer h"}},
      {"the credits account at its own address",
       {{"VELTRA_PROVIDER", "halvorix"}, {"HALVORIX_API_KEY", "h"}, {"HALVORIX_AI_URL", "//"}},
       false,
       Sent{"halvorix", "openai/gpt-6-nova", "/custom/api/ai/v1/responses", "Authorization",
            "Bearer h"}},
      {"the credits chosen without their key go to the model's maker",
       {{"VELTRA_PROVIDER", "halvorix"}},
       false,
       std::nullopt,
       "To use GPT-6 Nova, connect your OpenAI account with an API key, or subscribe to "
       "Lumivane Credits."},
      {"an own key before the credits",
       {{"AI_MODEL", "gpt-6.2-sol"}, {"HALVORIX_API_KEY", "h"}, {"OPENAI_API_KEY", "o"}},
       false,
       Sent{"openai", "gpt-6.2-sol", "/openai/v1/responses", "Authorization", "Bearer o"}},
      {"an advanced model never through the credits",
       {{"AI_MODEL", "grok-4.7"}, {"HALVORIX_API_KEY", "h"}},
       false,
       std::nullopt,
       "To use Grok 4.7, add your OpenRouter API key (under Cloud in Settings \u203a AI)."},
      {"a ChatGPT sign-in alone",
       {},
       true,
       Sent{"chatgpt", "gpt-6-nova", "/chatgpt/backend-api/codex/responses", "Authorization",
            "Bearer at-1"}},
      {"ChatGPT with its own model id",
       {{"VELTRA_PROVIDER", "chatgpt"}, {"CHATGPT_MODEL", "gpt-6.2-nova"}},
       true,
       Sent{"chatgpt", "gpt-6.2-nova", "/chatgpt/backend-api/codex/responses", "chatgpt-account-id",
            "acct-1"}},
      {"ChatGPT chosen without a sign-in",
       {{"VELTRA_PROVIDER", "chatgpt"}},
       false,
       std::nullopt,
       "Sign in with OpenAI in Settings \u203a AI to use the assistant."},
      {"ChatGPT chosen, only an OpenAI key",
       {{"VELTRA_PROVIDER", "chatgpt"}, {"OPENAI_API_KEY", "o"}},
       false,
       Sent{"openai", "gpt-6-nova", "/openai/v1/responses", "Authorization", "Bearer o"}},
      {"Anthropic chosen",
       {{"VELTRA_PROVIDER", "anthropic"}, {"ANTHROPIC_API_KEY", "a"}},
       false,
       Sent{"anthropic", "claude-sonnet-5-5", "/anthropic/v1/messages", "x-api-key", "a"}},
      {"an Anthropic model through OpenRouter",
       {{"AI_MODEL", "claude-opus-5.5"}, {"OPENROUTER_API_KEY", "r"}},
       false,
       Sent{"openrouter", "anthropic/claude-opus-5.5", "/openrouter/api/v1/responses",
            "Authorization", "Bearer r"}},
      {"Gemini chosen",
       {{"VELTRA_PROVIDER", "gemini"}, {"GEMINI_API_KEY", "g"}},
       false,
       Sent{"gemini", "gemini-4-hydrogen", "/gemini/v1beta/openai/chat/completions",
            "Authorization", "Bearer g"}},
  };
  return table;
}

// Each case runs on a fresh fixture, so the server's record holds the requests of that case alone.
class ProviderTable : public ::testing::TestWithParam<Case> {
 protected:
  ProviderTable() {
    // Every host on one server, told apart by a leading path segment; each request is
    // refused, as only the request matters here.
    hosts_.post(".*", [](const httplib::Request&, httplib::Response& res) {
      // The test expects exactly one request, so the refusal has to be one that no client repeats.
      res.status = 400;
      res.set_content(R"({"error":{"message":"recorded"}})", "application/json");
    });
    hosts_.start();
    auto& e = app_.state().ai_setup->endpoints;
    // The prefix stays in the recorded path and identifies the host: a request to "/responses"
    // under this address is seen as "/openai/v1/responses".
    e.api(::lumivane::ai::ProviderKind::openai) = hosts_.url("/openai/v1");
    e.api(::lumivane::ai::ProviderKind::openrouter) = hosts_.url("/openrouter/api/v1");
    // The row that sets HALVORIX_AI_URL must arrive under "/custom" instead of "/gw", which shows
    // that the setting replaces this endpoint.
    e.api(::lumivane::ai::ProviderKind::halvorix) = hosts_.url("/gw/api/ai/v1");
    e.api(::lumivane::ai::ProviderKind::chatgpt) = hosts_.url("/chatgpt/backend-api/codex");
    e.api(::lumivane::ai::ProviderKind::anthropic) = hosts_.url("/anthropic/v1");
    e.api(::lumivane::ai::ProviderKind::gemini) = hosts_.url("/gemini/v1beta/openai");
  }

  void apply(const Case& c) {
    AppState& state = app_.state();
    // The pairs are copied because the value may be rewritten below, while the table is constant
    // and shared by all cases.
    for (auto [key, value] : c.settings) {
      // The server's address is known only at run time, so the row holds just a suffix. Its "//"
      // makes the setting end in "/custom/api/ai/v1//", and the expected path
      // "/custom/api/ai/v1/responses" shows that trailing slashes are dropped.
      if (key == "HALVORIX_AI_URL") value = hosts_.url("/custom/api/ai/v1") + value;
      if (key.ends_with("_API_KEY")) {
        ASSERT_TRUE(state.secrets->write_secret(key, value));
      } else {
        ASSERT_TRUE(store_setting(state, key, value));
      }
    }
    if (c.chatgpt_signed_in) {
      // Renewed a moment ago, so that the request goes out without a renewal first.
      const std::int64_t now = state.accounts->endpoints.clock->unix_seconds();
      ASSERT_TRUE(state.secrets->write_secret(
          std::string(kChatGptAuthKey),
          json::to_json(::lumivane::ai::ChatGptTokens{"id", "at-1", "rt-1", "acct-1", now})));
    }
  }

  // Declared before the application, so the server is destroyed after it and outlives any client
  // the application still holds.
  FakeProvider hosts_;
  testing::TestApp app_;
};

TEST_P(ProviderTable, OpensTheClientOfTheRouteOrRefuses) {
  const Case& c = GetParam();
  apply(c);
  auto opened = run(open_review_provider(app_.app()));
  if (!c.sent) {
    // The streamed text is evaluated only when the assertion fails, that is when a provider was
    // opened, so the dereference is valid there.
    ASSERT_FALSE(opened) << "opened " << ::lumivane::ai::provider_kind_id(opened->config.kind);
    EXPECT_EQ(opened.error(), c.refusal);
    // A refusal has to come from the settings alone, before any host is contacted.
    EXPECT_TRUE(hosts_.requests().empty());
    return;
  }
  ASSERT_TRUE(opened) << opened.error();
  // The request has to name its model itself, so it takes the one the factory settled on. The
  // comparison below thus checks the configuration's model, not one read back from the recorded
  // body.
  const std::string model = opened->config.model;
  const auto reply = run(opened->client->complete(
      testing::json_of(R"({"model":)" + json::to_json(model) + R"(,"input":"hello"})"),
      core::runtime::make_stop_flag()));
  EXPECT_FALSE(reply);  // the stand-in refuses
  const auto seen = hosts_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Route and model come from the opened configuration, path and header value from the recorded
  // request. The header's name is copied from the expectation, so only its value can differ: one
  // ChatGPT row checks "chatgpt-account-id" this way, the other "Authorization".
  const Sent sent{std::string(::lumivane::ai::provider_kind_id(opened->config.kind)), model,
                  seen[0].path, c.sent->header, seen[0].header(c.sent->header)};
  EXPECT_EQ(sent, *c.sent);
}

INSTANTIATE_TEST_SUITE_P(Settings, ProviderTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and requires them to be unique. "a source in capitals" becomes
                           // "asourceincapitals", so two rows must not differ in spaces or
                           // punctuation alone.
                           std::string name;
                           for (char ch : info.param.name) {
                             // The cast is needed because std::isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

}  // namespace
}  // namespace lumivane::app
