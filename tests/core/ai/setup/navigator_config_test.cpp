/*
 * Resolves small sets of settings to the service that answers navigator decisions and compares the
 * outcome as short text. The first table goes through `navigator`, which resolves the general AI
 * config and then passes that config and the same settings to `resolve_navigator_config`. The
 * second table calls `navigator_config_from_settings` directly, so no AI config takes part, and
 * looks only at which service was chosen. Both print through `shown`, so a change to its format
 * changes the expected texts.
 */
#include "core/ai/setup/navigator_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumivane::core::ai {
namespace {

// What a resolved navigator is, in short: "openai key model endpoint vision", or "none".
std::string shown(const std::optional<DecisionsConfig>& config) {
  if (!config) return "none";
  // Indexed by the numeric value of the service enum, so the names must stand in the enumerators'
  // order, with one for each.
  const char* services[] = {"openrouter", "pravix", "openai"};
  std::string out = std::string(services[static_cast<int>(config->service)]) + " " +
                    config->api_key + " " + config->model + " " + config->endpoint;
  // An unset `vision` adds no word. An expected text without one therefore asserts that the
  // setting was left open, not that vision is on.
  if (config->vision) out += *config->vision ? " vision" : " no-vision";
  return out;
}

std::string navigator(const AiSettings& settings) {
  const auto config = resolve_ai_config(settings);
  // Kept apart from "none": here the AI config itself did not resolve, so the navigator step is
  // not reached.
  if (!config) return "unresolved";
  return shown(resolve_navigator_config(*config, settings));
}

struct NavigatorCase {
  std::string name;
  AiSettings settings;
  std::string expected;
};

const std::string kOpenAi = "https://api.openai.com/v1/decisions";
const std::string kOpenRouter = "https://openrouter.ai/api/alpha/decisions";

TEST(ResolveNavigatorConfig, TheDecisionsServiceFollowsSourceModeAndKeys) {
  const std::vector<NavigatorCase> cases = {
      {"switched off", {{"NAVIGATOR", "false"}, {"OPENAI_API_KEY", "o"}}, "none"},
      {"\"Off\" is not off",
       {{"NAVIGATOR", "Off"}, {"OPENAI_API_KEY", "o"}},
       "openai o gpt-6-luna " + kOpenAi},
      {"local mode", {{"AI_MODE", "local"}, {"PRAVIX_API_KEY", "p"}}, "none"},
      {"cloud with Anthropic",
       {{"AI_MODE", "cloud"},
        {"ANTHROPIC_API_KEY", "a"},
        {"VELTRA_PROVIDER", "anthropic"},
        {"PRAVIX_API_KEY", "p"}},
       "none"},
      {"cloud OpenAI wins over Pravix and NAVIGATOR_PROVIDER",
       {{"AI_MODE", "cloud"},
        {"OPENAI_API_KEY", "o"},
        {"PRAVIX_API_KEY", "p"},
        {"NAVIGATOR_PROVIDER", "openrouter"}},
       "openai o gpt-6-luna " + kOpenAi},
      {"cloud OpenRouter ignores the OpenAI key",
       {{"AI_MODE", "cloud"},
        {"OPENROUTER_API_KEY", "r"},
        {"OPENAI_API_KEY", "o"},
        {"VELTRA_PROVIDER", "openrouter"}},
       "openrouter r pravix/olvo-1.13 " + kOpenRouter},
      {"automatic: Pravix before OpenAI",
       {{"OPENAI_API_KEY", "o"}, {"PRAVIX_API_KEY", "p"}},
       "pravix p olvo-latest https://api.pravix.ai/v1/systemone"},
      {"automatic, NAVIGATOR_PROVIDER openai",
       {{"OPENAI_API_KEY", "o"}, {"PRAVIX_API_KEY", "p"}, {"NAVIGATOR_PROVIDER", "openai"}},
       "openai o gpt-6-luna " + kOpenAi},
      {"explicit source openai wins over Pravix",
       {{"VELTRA_PROVIDER", "openai"}, {"OPENAI_API_KEY", "o"}, {"PRAVIX_API_KEY", "p"}},
       "openai o gpt-6-luna " + kOpenAi},
      {"another NAVIGATOR_PROVIDER rules out OpenAI",
       {{"NAVIGATOR_PROVIDER", "pravix"}, {"OPENROUTER_API_KEY", "r"}, {"OPENAI_API_KEY", "o"}},
       "openrouter r pravix/olvo-1.13 " + kOpenRouter},
      {"another NAVIGATOR_PROVIDER with OpenAI only",
       {{"NAVIGATOR_PROVIDER", "pravix"}, {"OPENAI_API_KEY", "o"}},
       "none"},
      {"gateway without a key",
       {{"VELTRA_PROVIDER", "halvorix"}, {"AI_MODEL", "gpt-6-luna"}},
       "none"},
      {"gateway with a key",
       {{"VELTRA_PROVIDER", "halvorix"}, {"HALVORIX_API_KEY", "h"}, {"NAVIGATOR_MODEL", "m"}},
       "openrouter h m https://api.halvorix.ai/api/ai/v1/decisions"},
      {"Pravix base with a trailing slash",
       {{"PRAVIX_API_KEY", "p"},
        {"OPENAI_API_KEY", "o"},
        {"PRAVIX_BASE_URL", "https://px.example/v1/"},
        {"PRAVIX_MODEL", "olvo-2"}},
       "pravix p olvo-2 https://px.example/v1/systemone"},
      {"vision off only for exactly \"off\"",
       {{"OPENAI_API_KEY", "o"}, {"NAVIGATOR_VISION", "off"}, {"DECISIONS_MODEL", "d"}},
       "openai o d " + kOpenAi + " no-vision"},
      {"vision \"no\" changes nothing",
       {{"OPENAI_API_KEY", "o"}, {"NAVIGATOR_VISION", "no"}},
       "openai o gpt-6-luna " + kOpenAi},
      {"AI off", {{"AI_MODE", "off"}, {"OPENAI_API_KEY", "o"}}, "unresolved"},
  };
  // A failed row does not end the loop, and its name tells which one it was.
  for (const NavigatorCase& c : cases) EXPECT_EQ(navigator(c.settings), c.expected) << c.name;
}

TEST(NavigatorConfigFromSettings, TheChoiceTable) {
  // N x O x P x R: the first that applies.
  const std::vector<std::pair<AiSettings, std::string>> cases = {
      {{}, "none"},
      {{{"OPENAI_API_KEY", "o"}, {"OPENROUTER_API_KEY", "r"}}, "openrouter"},
      {{{"NAVIGATOR_PROVIDER", "openrouter"}, {"PRAVIX_API_KEY", "p"}}, "pravix"},
      {{{"NAVIGATOR_PROVIDER", "openrouter"}, {"OPENAI_API_KEY", "o"}}, "none"},
      {{{"NAVIGATOR_PROVIDER", "openai"}, {"PRAVIX_API_KEY", "p"}}, "pravix"},
      {{{"NAVIGATOR_PROVIDER", "openai"}}, "none"},
  };
  for (const auto& [settings, expected] : cases) {
    const std::string got = shown(navigator_config_from_settings(settings));
    // Keeps the first word only: "openrouter r ..." becomes "openrouter". For "none" there is no
    // space, `find` gives npos and `substr` keeps the whole text.
    EXPECT_EQ(got.substr(0, got.find(' ')), expected);
  }
}

}  // namespace
}  // namespace lumivane::core::ai
