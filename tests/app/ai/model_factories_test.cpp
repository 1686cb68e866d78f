/*
 * Opens the assistant's and the review's providers over a headless test application and checks
 * which client class comes back, how it is set up, or which refusal text is given. Settings reach
 * the factories by two paths: some tests resolve a literal settings map into a configuration and
 * pass it in, while the review tests let the factory read the application's own settings and
 * secrets. The opened client is mostly inspected by downcasting it. One test completes a model
 * call, against a loopback server.
 */
#include "app/ai/model_factories.h"

#include <gtest/gtest.h>

#include <string>

#include "app/ai/account_access.h"
#include "app/ai/ai_readiness.h"
#include "app/ai/ai_setup_slot.h"
#include "app/ai/local_assistant.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings.h"
#include "core/ai/anthropic/client.h"
#include "core/ai/chat_completions/client.h"
#include "core/ai/chatgpt/chatgpt_client.h"
#include "core/ai/chatgpt/provider.h"
#include "core/ai/credits/credits_account.h"
#include "core/ai/local/provider.h"
#include "core/ai/provider_error.h"
#include "core/ai/responses_client.h"
#include "tests/app/app_fixture.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/support/run_task.h"

namespace lumivane::app {
namespace {

namespace ai = core::ai;
using lumivane::testing::run;

class ModelFactories : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, so the test body runs on with the failure recorded.
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_setting(app_.state(), key, value));
  }
  void set_secret(const std::string& key, const std::string& value) {
    ASSERT_TRUE(app_.state().secrets->write_secret(key, value));
  }
  // Keys and settings share one map here and nothing is stored: only the endpoints come from the
  // application. A key given this way is therefore not among the secrets, which matters for routes
  // that look there.
  ai::AiConfig config_of(ai::AiSettings settings) {
    auto config = ai::resolve_ai_config(settings, ::lumivane::ai::load_cloud_catalogue(),
                                        app_.state().ai_setup->endpoints);
    EXPECT_TRUE(config) << config.error();
    return *config;
  }
  // The configuration is taken by value, so a test can open the same one twice, as the ChatGPT
  // test does before and after the sign-in is stored.
  std::expected<ai::ModelClientHandle, std::string> open(ai::AiConfig config) {
    return run(open_assistant_provider(app_.app(), std::move(config)));
  }

  testing::TestApp app_;
};

using ErrorMapper = ai::ModelCallError (*)(std::uint16_t, std::string_view);

// The three routes share one client class, so a cast alone cannot tell them apart. The credits
// route differs from OpenRouter only in its error mapper, and OpenAI differs from OpenRouter only
// in the router option.
TEST_F(ModelFactories, TheResponsesRoutesDifferOnlyInTheRouterOptionAndTheErrorMapper) {
  struct Case {
    std::string provider, key;
    bool require_parameters;
    ErrorMapper mapper;
  };
  for (const Case& c : {Case{"openai", "OPENAI_API_KEY", false, &ai::map_provider_error},
                        Case{"openrouter", "OPENROUTER_API_KEY", true, &ai::map_provider_error},
                        Case{"halvorix", "HALVORIX_API_KEY", true, &ai::map_credits_error}}) {
    SCOPED_TRACE(c.provider);
    const auto client = open(config_of({{"VELTRA_PROVIDER", c.provider}, {c.key, "sk-1"}}));
    ASSERT_TRUE(client) << client.error();
    const auto* responses = dynamic_cast<const ai::ResponsesClient*>(client->get());
    ASSERT_NE(responses, nullptr);
    EXPECT_EQ(responses->require_parameters, c.require_parameters);
    EXPECT_EQ(responses->api_key, "sk-1");
    // target() is non-null only when the stored callable is exactly a function pointer of this
    // type. Wrapping the mapper in a lambda would fail the next assertion even if it mapped errors
    // the same way.
    const ErrorMapper* mapper = responses->map_error.target<ErrorMapper>();
    ASSERT_NE(mapper, nullptr);
    EXPECT_EQ(*mapper, c.mapper);
  }
}

TEST_F(ModelFactories, AnthropicAndGeminiGetTheirTranslatingClients) {
  ai::AiConfig anthropic =
      config_of({{"VELTRA_PROVIDER", "anthropic"}, {"ANTHROPIC_API_KEY", "a"}});
  // With the resolved address emptied, the one expected below can only be a default filled in
  // while the client is opened.
  anthropic.base_url.clear();
  const auto a = open(anthropic);
  ASSERT_TRUE(a) << a.error();
  const auto* messages = dynamic_cast<const ai::AnthropicModelClient*>(a->get());
  ASSERT_NE(messages, nullptr);
  EXPECT_EQ(messages->record().base_url, "https://api.anthropic.com/v1");

  // Gemini has no client class of its own: it is the chat completions client with its dialect flag
  // set.
  const auto g = open(config_of({{"VELTRA_PROVIDER", "gemini"}, {"GEMINI_API_KEY", "g"}}));
  ASSERT_TRUE(g) << g.error();
  const auto* chat = dynamic_cast<const ai::ChatCompletionsModelClient*>(g->get());
  ASSERT_NE(chat, nullptr);
  EXPECT_TRUE(chat->record().gemini_dialect);
  EXPECT_EQ(chat->record().base_url, "https://generativelanguage.googleapis.com/v1beta/openai");
}

TEST_F(ModelFactories, AConfigurationWithoutAKeyIsRefusedWithItsHint) {
  const auto openai = open(config_of({}));
  ASSERT_FALSE(openai);
  EXPECT_EQ(openai.error(),
            "To use GPT-6.2 Sol, connect your OpenAI account with an API key, or subscribe to "
            "Lumivane Credits.");
  // Nothing is stored in the application, so this path must end in the same text as the empty map
  // above.
  const auto review = run(open_review_provider(app_.app()));
  ASSERT_FALSE(review);
  EXPECT_EQ(review.error(), openai.error());
}

TEST_F(ModelFactories, ChatGptNeedsAStoredSignIn) {
  // The map's claim of a sign-in is enough to resolve the configuration but not to open it: the
  // tokens themselves must be in the secrets.
  ai::AiConfig config = config_of({{"VELTRA_PROVIDER", "chatgpt"}, {"CHATGPT_AUTH", "signed-in"}});
  const auto unsigned_in = open(config);
  ASSERT_FALSE(unsigned_in);
  EXPECT_EQ(unsigned_in.error(), ai::kChatGptSetupHint);

  set_secret(std::string(kChatGptAuthKey),
             json::to_json(::lumivane::ai::ChatGptTokens{"id", "at", "rt-1", "acct", 1, false}));
  const auto first = open(config);
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE(dynamic_cast<const ai::ChatGptClient*>(first->get()), nullptr);
  // Both clients share the one session of the stored sign-in.
  const auto tokens = load_chatgpt_tokens(app_.state());
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*chatgpt_auth_session(app_.state(), *tokens),
            *chatgpt_auth_session(app_.state(), *tokens));
}

// The counterpart of the shared session above: both calls pass the very same tokens, yet with an
// empty refresh token each gets its own session.
TEST_F(ModelFactories, SessionsForAnEmptyRefreshTokenAreNeverShared) {
  const ::lumivane::ai::ChatGptTokens tokens{"id", "at", "", "acct", 1, false};
  EXPECT_NE(*chatgpt_auth_session(app_.state(), tokens),
            *chatgpt_auth_session(app_.state(), tokens));
}

TEST_F(ModelFactories, TheReviewProviderTalksToTheConfiguredHost) {
  ai::testing::FakeProvider fake;
  fake.post("/v1/responses", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"id":"r1","status":"completed","output":[{"type":"message","role":"assistant",)"
        R"("content":[{"type":"output_text","text":"Hi."}]}]})",
        "application/json");
  });
  fake.start();
  // Must be replaced before the provider is opened, because the client takes its address from the
  // configuration resolved then.
  app_.state().ai_setup->endpoints.api(::lumivane::ai::ProviderKind::openai) = fake.url("/v1");
  set_secret("OPENAI_API_KEY", "sk-test");
  set("AI_MODE", "cloud");
  auto provider = run(open_review_provider(app_.app()));
  ASSERT_TRUE(provider) << provider.error();
  // No model is set, so both names are defaults.
  EXPECT_EQ(provider->config.model, "gpt-6-nova");
  EXPECT_EQ(provider->config.review_model, "gpt-6-luna");
  auto reply =
      run(provider->client->complete(testing::json_of(R"({"model":"gpt-6-nova","input":"hello"})"),
                                     core::runtime::make_stop_flag()));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(ai::collect_output_text(*reply), "Hi.");
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer sk-test");
}

TEST_F(ModelFactories, LocalModeWithoutAPackFailsBeforeAnyRequest) {
  set("AI_MODE", "local");
  const auto review = run(open_review_provider(app_.app()));
  ASSERT_FALSE(review);
  EXPECT_EQ(review.error(), ai::kLocalSetupHint);
  // Without a named pack the configuration already fails to load, with the text the review factory
  // passed on. The case below gets past resolution and is refused on opening.
  EXPECT_EQ(load_ai_config(app_.state()).error(), ai::kLocalSetupHint);
  // A local configuration that names a pack still finds none installed.
  const auto assistant = open(config_of({{"AI_MODE", "local"}, {"LOCAL_ASSISTANT", "gone"}}));
  ASSERT_FALSE(assistant);
  EXPECT_EQ(assistant.error(), ai::kLocalSetupHint);
}

}  // namespace
}  // namespace lumivane::app
