/*
 * Checks the texts that tell a user how to get a model working when its key is missing. The first
 * test goes from a catalogue model to the key's owner and a message; the second goes from an
 * `AiConfig` to a single hint, chosen by provider kind and then by catalogue model.
 */
#include "core/ai/setup/setup_hints.h"

#include <gtest/gtest.h>

#include "core/ai/chatgpt/provider.h"
#include "core/ai/credits/provider.h"
#include "core/ai/local/provider.h"

namespace lumivane::core::ai {
namespace {

const Model& model(std::string_view id) {
  const Model* found = ::lumivane::ai::find_model(::lumivane::ai::load_cloud_catalogue(), id);
  EXPECT_NE(found, nullptr) << id;
  return *found;
}

TEST(DescribeModelKeyHint, TheKeyOwnerAndTheCreditsOffer) {
  const MissingKey sonnet = describe_model_key_hint(model("claude-sonnet-5.5"));
  EXPECT_EQ(sonnet.provider, "anthropic");
  EXPECT_EQ(sonnet.providerLabel, "Anthropic");
  EXPECT_EQ(sonnet.keyUrl, "https://console.anthropic.com/settings/keys");
  EXPECT_TRUE(sonnet.credits);
  EXPECT_EQ(sonnet.message,
            "To use Claude Sonnet 5.5, connect your Anthropic account with an API key, or "
            "subscribe to Lumivane Credits.");
  // The key's owner is the service that the model is reached through. Without a credits offer, the
  // message points to the settings page instead of a subscription.
  const MissingKey grok = describe_model_key_hint(model("grok-4.7"));
  EXPECT_EQ(grok.provider, "openrouter");
  EXPECT_FALSE(grok.credits);
  EXPECT_EQ(grok.message,
            "To use Grok 4.7, add your OpenRouter API key (under Cloud in Settings \u203a AI).");
  EXPECT_EQ(describe_model_key_hint(model("gemini-4-neon")).provider, "gemini");
}

TEST(SetupHintForProvider, ByRoute) {
  // One config is changed step by step, so later checks inherit earlier fields.
  AiConfig config;
  config.kind = ProviderKind::halvorix;
  EXPECT_EQ(setup_hint_for_provider(config), kCreditsSetupHint);
  config.kind = ProviderKind::chatgpt;
  EXPECT_EQ(setup_hint_for_provider(config), kChatGptSetupHint);
  config.kind = ProviderKind::local;
  EXPECT_EQ(setup_hint_for_provider(config), kLocalSetupHint);
  config.kind = ProviderKind::openai;
  config.catalogue_model = "gpt-6-luna";
  EXPECT_EQ(setup_hint_for_provider(config),
            "To use GPT-6 Luna, connect your OpenAI account with an API key, or subscribe to "
            "Lumivane Credits.");
  // An id that the catalogue lacks makes the hint fall back to `provider_label`; the kind is still
  // openai here, yet the text names Google Gemini.
  config.catalogue_model = "gone";
  config.provider_label = "Google Gemini";
  EXPECT_EQ(setup_hint_for_provider(config),
            "Add your Google Gemini API key in Settings \u203a AI to use the assistant.");
}

}  // namespace
}  // namespace lumivane::core::ai
