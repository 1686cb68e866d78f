#pragma once

// The user's settings: the ordinary ones stored as one JSON object in the study library
// (under the document key "settings"), the secret ones in the secret store, and the
// effective configuration that every part of the program reads, built fresh on every
// call from four layers, each overwriting the one before:
//   1. the stored settings with a non-empty value;
//   2. the secret-kind settings that the secret store holds, in table order;
//   3. `CHATGPT_AUTH` = "signed-in" when a ChatGPT sign-in is stored;
//   4. the environment variables named like a setting or like one of the keys that only
//      the environment sets, when their value is non-empty and valid UTF-8 (taken
//      unchanged, without trimming).
// Nothing here is cached. Everything is safe from any thread.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/settings/setting_defs.h"
#include "app/settings/settings_hooks.h"
#include "core/failure/failure.h"
#include "core/library/study_library.h"
#include "protocol/json/json.h"

namespace lumivane::app {

// The library document that holds the stored settings.
inline constexpr std::string_view kSettingsDocument = "settings";
// The marker of a stored ChatGPT sign-in in the effective configuration; the sign-in
// itself is the secret of the same name.
inline constexpr std::string_view kChatGptAuthKey = "CHATGPT_AUTH";
// The setting that records which version showed the research-use notice.
inline constexpr std::string_view kResearchNoticeKey = "RESEARCH_NOTICE_ACCEPTED";

// The longest value a setting holds, in bytes after trimming. Every status answer carries
// the stored values, so one huge value would slow every later read; the longest real
// value (an address, a token, a model name) is far below it.
inline constexpr std::size_t kMaxSettingValueBytes = 8192;
inline constexpr std::string_view kSettingTooLong =
    "That value is too long: a setting takes at most 8192 bytes.";

// The stored settings. A document that is missing, cannot be read or is not an object
// reads as none; a member that is not a string, or longer than `kMaxSettingValueBytes`,
// is left out and the others are kept.
settings::SettingsValues load_settings(core::library::StudyLibrary& library);

// Sets `key` to `value` trimmed of white space, or removes it when the value is none or
// only white space, and writes the stored object again (members in key order). Neither
// the key nor the value is checked against the table, and stored keys the table lacks
// are kept. Fails with `kSettingTooLong` (invalid data) for a longer value, or with the
// library's failure; the stored object is then unchanged.
std::expected<void, core::Failure> store_setting(AppState& state, std::string_view key,
                                                 std::optional<std::string_view> value);

// Mends the stored settings at start, before anything reads them, so that a damaged
// document is neither taken silently for none nor overwritten by the next change: a
// document that does not read as a JSON object is kept in "settings.json.damaged" of
// `data_dir` (see damaged_copy.h) and removed; one holding values longer than
// `kMaxSettingValueBytes` is kept there whole and stored again without them. Either
// is said once on standard error, with the path and without any value.
void mend_stored_settings(core::library::StudyLibrary& library,
                          const std::filesystem::path& data_dir);

// The effective configuration. The first call after start-up may wait for the
// credential store's answer, at most until its deadline.
EffectiveSettings collect_effective_settings(AppState& state);

// The effective value of one setting that is not a secret (nor the sign-in marker): its
// environment variable, else its stored value when not empty. The same as its entry in
// `collect_effective_settings`, without asking the secret store for anything.
std::optional<std::string> effective_plain_setting(AppState& state, std::string_view key);

// The table's keys, in table order, whose environment variable is set to a non-empty
// value that is valid UTF-8.
std::vector<std::string> overridden_settings();

// Takes the variables of `secret_environment_keys` out of the process environment, so
// that neither the web engine's processes nor any other child inherits a key; the values
// stay in memory, where the effective configuration still finds them as overrides. For
// the start of `main`, before any thread runs.
void withhold_secret_environment();

// A row of the settings table as the page shows it (setting_defs.h).
struct SettingChoiceForm {
  std::string value;
  std::string label;
};
struct SettingDefForm {
  std::string key;
  SettingKind kind = SettingKind::text;
  std::string group;
  std::string label;
  std::string help;
  std::optional<std::string> placeholder;
  std::vector<SettingChoiceForm> choices;  // empty unless a choice
};

// The table's rows in order, for the page's settings screen.
std::vector<SettingDefForm> setting_def_forms();

// The answer of `settings_get` and `settings_put`. Secret values never appear in it.
struct SettingsStatus {
  // The stored values of the table's non-secret settings, by key; the environment is not
  // reflected here.
  std::map<std::string, std::string> values;
  // The secret-kind keys, in table order, that have a value (stored or from the
  // environment).
  std::vector<std::string> secrets;
  // The table's keys, in table order, whose environment variable is set to a non-empty
  // value that is valid UTF-8.
  std::vector<std::string> overridden;
  std::string secretStore;  // "file" or "keychain"
  // From the resolved AI configuration; empty and false when it does not resolve.
  std::string provider;
  bool providerReady = false;
  std::string destination;
  // The table's labels, help and choices: given by `settings_get` only, so that the page
  // shows the back end's own texts; left out of the other answers.
  std::optional<std::vector<SettingDefForm>> settings;
};

SettingsStatus settings_status(AppState& state);

}  // namespace lumivane::app

namespace lumivane::json {

template <>
struct EnumNames<app::SettingKind> {
  static constexpr std::array<std::string_view, 3> names{"text", "secret", "choice"};
};

template <>
struct Record<app::SettingChoiceForm> {
  using R = app::SettingChoiceForm;
  static constexpr std::string_view name = "SettingChoice";
  static constexpr auto fields = std::tuple{field("value", &R::value), field("label", &R::label)};
};

template <>
struct Record<app::SettingDefForm> {
  using R = app::SettingDefForm;
  static constexpr std::string_view name = "SettingDef";
  static constexpr auto fields = std::tuple{
      field("key", &R::key),        field("kind", &R::kind),
      field("group", &R::group),    field("label", &R::label),
      field("help", &R::help),      optional("placeholder", &R::placeholder, omit_when_absent),
      field("choices", &R::choices)};
};

template <>
struct Record<app::SettingsStatus> {
  using R = app::SettingsStatus;
  static constexpr std::string_view name = "SettingsStatus";
  static constexpr auto fields =
      std::tuple{field("values", &R::values),
                 field("secrets", &R::secrets),
                 field("overridden", &R::overridden),
                 field("secretStore", &R::secretStore),
                 field("provider", &R::provider),
                 field("providerReady", &R::providerReady),
                 field("destination", &R::destination),
                 optional("settings", &R::settings, omit_when_absent, may_end)};
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::app::SettingChoiceForm);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::app::SettingDefForm);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::app::SettingsStatus);
