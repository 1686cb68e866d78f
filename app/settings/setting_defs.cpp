#include "app/settings/setting_defs.h"

#include <array>

namespace lumivane::app {

namespace {

constexpr std::array<SettingChoice, 4> kAiModeChoices{{
    {"", "Not chosen"},
    {"cloud", "Cloud"},
    {"local", "Local"},
    {"off", "Off"},
}};

constexpr std::array<SettingChoice, 7> kProviderChoices{{
    {"", "Automatic"},
    {"halvorix", "Lumivane Credits"},
    {"openai", "OpenAI (API key)"},
    {"chatgpt", "OpenAI (ChatGPT sign-in)"},
    {"anthropic", "Anthropic"},
    {"gemini", "Google Gemini"},
    {"openrouter", "OpenRouter"},
}};

constexpr std::array<SettingChoice, 2> kNavigatorChoices{{{"", "On"}, {"off", "Off"}}};

constexpr std::array<SettingChoice, 2> kMcpServerChoices{{{"", "Off"}, {"on", "On"}}};

constexpr std::array<SettingChoice, 3> kUpdateChannelChoices{{
    {"", "Automatic"},
    {"stable", "Stable"},
    {"beta", "Beta"},
}};

constexpr std::string_view kAi = kAiSettingsGroup;
constexpr std::string_view kAdvancedAi = "Advanced AI settings";
constexpr std::string_view kServices = "Anatomy segmentation and screening";
constexpr std::string_view kVoice = "Voice";
constexpr std::string_view kMcp = "Local MCP server";
constexpr std::string_view kAbout = "About";

constexpr std::string_view kBearerHelp = "Sent as a bearer token when the service requires one.";
constexpr std::string_view kServicePlaceholder = "https://…";

// Every row of the AI group: the AI setup compares the provider before and after, pins
// the automatic choice and resets the conversation when the provider or model changed.
constexpr SettingFollowers ai_group(SettingFollowers more = {}) {
  more.reads_provider = true;
  more.pins_ai_choice = true;
  more.resets_chat = true;
  return more;
}

constexpr SettingFollowers ai_key(ai::AiSource source) {
  return ai_group({.fits_model_to = source});
}

constexpr SettingFollowers kMcpFollowers{.restarts_mcp_server = true};

constexpr SettingDef text(std::string_view key, std::string_view group, std::string_view label,
                          std::string_view help,
                          std::optional<std::string_view> placeholder = std::nullopt,
                          SettingFollowers followers = {}) {
  return {SettingKind::text, {}, key, group, label, help, placeholder, followers};
}

constexpr SettingDef secret(std::string_view key, std::string_view group, std::string_view label,
                            std::string_view help,
                            std::optional<std::string_view> placeholder = std::nullopt,
                            SettingFollowers followers = {}) {
  return {SettingKind::secret, {}, key, group, label, help, placeholder, followers};
}

constexpr SettingDef choice(std::span<const SettingChoice> choices, std::string_view key,
                            std::string_view group, std::string_view label, std::string_view help,
                            SettingFollowers followers = {}) {
  return {SettingKind::choice, choices, key, group, label, help, std::nullopt, followers};
}

constexpr std::array<SettingDef, 27> kSettings{{
    choice(kAiModeChoices, "AI_MODE", kAi, "How AI runs",
           "Cloud sends AI requests to the provider you choose; Local runs models on this "
           "computer.",
           ai_group({.applies_ai_mode = true})),
    choice(kProviderChoices, "VELTRA_PROVIDER", kAi, "Cloud provider",
           "Automatic uses OpenRouter when its key is set, otherwise OpenAI.", ai_group()),
    // The model is the automatic choice itself: nothing to pin.
    text("AI_MODEL", kAi, "Model", "The cloud model the assistant uses, from the model picker.",
         std::nullopt, {.reads_provider = true, .resets_chat = true}),
    secret("HALVORIX_API_KEY", kAi, "Lumivane Credits access key",
           "Set when this computer is connected to Lumivane Credits, or an access key Halvorix "
           "issued. Requests go to Halvorix and the AI providers it uses.",
           "hvx_…", ai_group({.fits_model_to = ai::AiSource::halvorix, .clears_ai_caches = true})),
    secret("OPENROUTER_API_KEY", kAi, "OpenRouter API key",
           "Runs every model in the list, including the more models group, billed to your "
           "OpenRouter account. Requests go to OpenRouter and the model's maker.",
           "sk-or-v1-…", ai_key(ai::AiSource::openrouter)),
    secret("OPENAI_API_KEY", kAi, "OpenAI API key",
           "Runs OpenAI models, billed to your OpenAI API account. Requests go to OpenAI.", "sk-…",
           ai_key(ai::AiSource::openai)),
    secret("GEMINI_API_KEY", kAi, "Google Gemini API key",
           "A key from Google AI Studio. Runs Gemini models, billed to that Google account. "
           "Requests go to Google.",
           "AIza…", ai_key(ai::AiSource::gemini)),
    text("CHATGPT_MODEL", kAi, "Model with ChatGPT sign-in",
         "Before the model picker: the model used with Sign in with OpenAI. The picker's choice "
         "(AI_MODEL) replaces it.",
         std::nullopt, ai_group()),
    secret("ANTHROPIC_API_KEY", kAi, "Anthropic API key",
           "A key from console.anthropic.com. Requests go to Anthropic and are billed to that "
           "account.",
           "sk-ant-…", ai_key(ai::AiSource::anthropic)),
    text("ANTHROPIC_MODEL", kAi, "Claude model",
         "Before the model picker: the model used with Anthropic. The picker's choice (AI_MODEL) "
         "replaces it.",
         std::nullopt, ai_group()),
    text("LOCAL_ASSISTANT", kAi, "Local assistant model",
         "The model on this computer the assistant uses in local mode.", std::nullopt, ai_group()),
    text("HALVORIX_AI_URL", kAdvancedAi, "Lumivane Credits gateway URL",
         "Leave empty for https://api.halvorix.ai/api/ai/v1. Change it only for a private or "
         "test gateway.",
         kDefaultCreditsGatewayUrl, {.clears_ai_caches = true, .resets_chat = true}),
    text("VELTRA_REVIEW_MODEL", kAdvancedAi, "Review model",
         "The fast model that inspects images during a scan review. Leave empty for the chosen "
         "model's usual one.",
         "openai/gpt-6-luna"),
    choice(kNavigatorChoices, "NAVIGATOR", kAdvancedAi, "Command routing",
           "Route each message with the decision model first, so viewer commands run without "
           "the chat model."),
    text("SEGMENTATION_URL", kServices, "Segmentation service URL",
         "TotalSegmentator service for “show me the liver”. The series is sent as a resampled "
         "pixel volume, without DICOM headers.",
         kServicePlaceholder),
    secret("SEGMENTATION_TOKEN", kServices, "Segmentation service token", kBearerHelp),
    text("ORVEX_URL", kServices, "ORVEX service URL",
         "Abdominal CT screening. ORVEX's weights are CC BY-NC-SA 4.0 (research use only) and it "
         "is not a medical device.",
         kServicePlaceholder),
    secret("ORVEX_TOKEN", kServices, "ORVEX service token", kBearerHelp),
    text("BREVIX_URL", kServices, "Brevix service URL",
         "X-ray anatomy on CR and DX radiographs (the Anatomy button). Only the 256 × 256 model "
         "input is sent, without DICOM headers. Brevix's weights are CC BY-NC 4.0 "
         "(non-commercial); the feature is off until a URL is set.",
         kServicePlaceholder),
    secret("BREVIX_TOKEN", kServices, "Brevix service token", kBearerHelp),
    secret("AUDRIX_API_KEY", kVoice, "Audrix API key",
           "Voice mode streams microphone audio to Audrix for transcription. Only the transcript "
           "reaches the chat."),
    text("AUDRIX_MODEL", kVoice, "Speech model", "Leave empty for soniox/stt-rt-v5.",
         "soniox/stt-rt-v5"),
    choice(kMcpServerChoices, "MCP_SERVER", kMcp, "MCP server",
           "Lets MCP clients on this computer drive the viewer through "
           "http://127.0.0.1:<port>/mcp with the token below.",
           kMcpFollowers),
    text("MCP_PORT", kMcp, "Port", "Leave empty for 7437.", "7437", kMcpFollowers),
    secret("MCP_TOKEN", kMcp, "Access token",
           "Clients must send it as a bearer token. Generated when the server is first turned "
           "on.",
           std::nullopt, kMcpFollowers),
    choice(kUpdateChannelChoices, "UPDATE_CHANNEL", kAbout, "Update channel",
           "Beta gets new versions first. Leave on Automatic to follow this version (a beta "
           "follows Beta)."),
    text("RESEARCH_NOTICE_ACCEPTED", kAbout, "Research-use notice",
         "The version that showed the research-use notice when it was acknowledged."),
}};

static_assert(kSettings[11].key == "HALVORIX_AI_URL" &&
                  kSettings[11].help.find(kDefaultCreditsGatewayUrl) != std::string_view::npos,
              "the gateway's help text names the default address");

constexpr std::array<std::string_view, 18> kEnvironmentOnlyKeys{
    "OPENAI_BASE_URL",          "DECISIONS_MODEL",
    "NAVIGATOR_MODEL",          "NAVIGATOR_MAX_REVIEWS",
    "NAVIGATOR_MAX_STEPS",      "NAVIGATOR_VISION",
    "NAVIGATOR_PROVIDER",       "PRAVIX_API_KEY",
    "PRAVIX_BASE_URL",          "PRAVIX_MODEL",
    "SEGMENTATION_SPACING_MM",  "SEGMENTATION_MR_SPACING_MM",
    "SEGMENTATION_TASKS",       "AUDRIX_BASE_URL",
    "AUDRIX_FALLBACKS",         "LUMIVANE_DEV_GEMINI_URL",
    "LUMIVANE_DEV_CHATGPT_URL", "LUMIVANE_DEV_ANTHROPIC_URL",
};

// The environment-only keys that are secrets.
constexpr std::array<std::string_view, 1> kEnvironmentOnlySecrets{"PRAVIX_API_KEY"};

constexpr std::size_t kSecretRows = [] {
  std::size_t n = 0;
  for (const SettingDef& def : kSettings) n += def.kind == SettingKind::secret ? 1 : 0;
  return n;
}();

constexpr auto kSecretEnvironmentKeys = [] {
  std::array<std::string_view, kSecretRows + kEnvironmentOnlySecrets.size()> keys{};
  std::size_t at = 0;
  for (const SettingDef& def : kSettings) {
    if (def.kind == SettingKind::secret) keys[at++] = def.key;
  }
  for (const std::string_view key : kEnvironmentOnlySecrets) keys[at++] = key;
  return keys;
}();

}  // namespace

std::span<const SettingDef> setting_defs() {
  return kSettings;
}

const SettingDef* find_setting(std::string_view key) {
  for (const SettingDef& def : kSettings) {
    if (def.key == key) return &def;
  }
  return nullptr;
}

std::span<const std::string_view> environment_only_keys() {
  return kEnvironmentOnlyKeys;
}

std::span<const std::string_view> secret_environment_keys() {
  return kSecretEnvironmentKeys;
}

}  // namespace lumivane::app
