#include "protocol/ai/setup_status.h"

#include <gtest/gtest.h>
namespace lumivane::ai {
namespace {

TEST(AiSetupStatus, BeforeAnythingIsSetUp) {
  AiSetupStatus s;
  s.summary = "Not set up";
  s.model = {"gpt-6.2-sol", "GPT-6.2 Sol", "OpenAI", "Recommended.", std::nullopt, "", "", {}};
  s.models = {{"gpt-6.2-sol", "GPT-6.2 Sol", "OpenAI", "OpenAI", "Recommended.", std::nullopt,
               false, false}};
  s.missing = AiMissingSetup{"GPT-6.2 Sol", "openai",
                             "OpenAI",      "https://platform.example/api-keys",
                             true,          "Add an OpenAI key."};
  s.credits.baseUrl = "https://gateway.example/api/ai/v1";
  EXPECT_EQ(
      serialize_ai_setup_status(s),
      R"({"mode":"","provider":"","needsSetup":false,"summary":"Not set up","destination":"",)"
      R"("ready":false,"problem":null,"model":{"id":"gpt-6.2-sol","name":"GPT-6.2 Sol",)"
      R"("maker":"OpenAI","notes":"Recommended.","costHint":null,"source":"","sourceLabel":"",)"
      R"("sourceChoices":[]},"models":[{"id":"gpt-6.2-sol","name":"GPT-6.2 Sol","group":"OpenAI",)"
      R"("maker":"OpenAI","notes":"Recommended.","costHint":null,"runnable":false,"legacy":false}],)"
      R"("missing":{"modelName":"GPT-6.2 Sol","provider":"openai","providerLabel":"OpenAI",)"
      R"("keyUrl":"https://platform.example/api-keys","credits":true,"message":"Add an OpenAI key."},)"
      R"("credits":{"keySet":false,"baseUrl":"https://gateway.example/api/ai/v1","customUrl":false,)"
      R"("connecting":false,"status":null,"statusError":null,"plan":null},)"
      R"("openai":{"apiKeySet":false,"account":null,"signingIn":false},)"
      R"("anthropic":{"keySet":false},"gemini":{"keySet":false},"openrouter":{"keySet":false},)"
      R"("local":{"assistant":null,"assistants":[],"segmentation":false},"overridden":[],)"
      R"("routing":false})");
}

TEST(AiSetupStatus, AccountsAndPacksWhenKnown) {
  AiSetupStatus s;
  s.mode = "cloud";
  s.credits = {
      true,
      "https://user:secret@gateway.example:8443/api/ai/v1",
      true,
      false,
      CreditsAccountStatus{"credits", "Lumivane Credits", "a@example.org", "active", "May 1, 2024",
                           std::nullopt, std::nullopt, 5000, false, true, std::nullopt},
      std::nullopt,
      CreditsPlan{true, 5000, "€10 a month"}};
  s.openai = {true, ChatGptAccount{"a@example.org", "plus", true}, false};
  s.local = {AiChoice{"qwen3.5-4b", "Qwen3.5 4B"},
             {{"qwen3.5-4b", "Qwen3.5 4B"}, {"qwen3.5-2b", "Qwen3.5 2B"}},
             true};
  s.overridden = {"AI_MODE"};
  const std::string text = serialize_ai_setup_status(s);
  EXPECT_NE(
      text.find(R"("credits":{"keySet":true,"baseUrl":"https://gateway.example:8443/api/ai/v1",)"
                R"("customUrl":true,"connecting":false,"status":{"kind":"credits",)"
                R"("label":"Lumivane Credits","email":"a@example.org","planState":"active",)"
                R"("renewsAt":"May 1, 2024","endsAt":null,"remaining":null,)"
                R"("periodCredits":5000,"low":false,"out":true,"usedPercent":null},)"
                R"("statusError":null,"plan":{"available":true,"creditsPerPeriod":5000,)"
                R"("priceLabel":"€10 a month"}})"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find(R"("openai":{"apiKeySet":true,"account":{"email":"a@example.org",)"
                      R"("plan":"plus","devImport":true},"signingIn":false})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("local":{"assistant":{"id":"qwen3.5-4b","label":"Qwen3.5 4B"},)"
                      R"("assistants":[{"id":"qwen3.5-4b","label":"Qwen3.5 4B"},)"
                      R"({"id":"qwen3.5-2b","label":"Qwen3.5 2B"}],"segmentation":true},)"
                      R"("overridden":["AI_MODE"],"routing":false})"),
            std::string::npos);
}

TEST(AiSetupStatus, ChatStatusAndConnectionTest) {
  EXPECT_EQ(
      serialize_chat_status({"", "", "", false, false, false,
                             "AI is off. Choose Cloud or Local in Settings › AI to use it.", 7}),
      R"({"provider":"","model":"","destination":"","configured":false,"routing":false,)"
      R"("busy":false,"problem":"AI is off. Choose Cloud or Local in Settings › AI to use it.",)"
      R"("generation":7})");
  EXPECT_EQ(serialize_chat_status({"openai", "gpt-6.2-sol", "OpenAI", true, true, true, {}, 0}),
            R"({"provider":"openai","model":"gpt-6.2-sol","destination":"OpenAI",)"
            R"("configured":true,"routing":true,"busy":true,"problem":null,"generation":0})");
  EXPECT_EQ(serialize_connection_test({true, "Connected.", 350}),
            R"({"ok":true,"message":"Connected.","millis":350})");
}

}  // namespace
}  // namespace lumivane::ai
