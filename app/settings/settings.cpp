/*
 * Reads, writes and repairs the stored settings object in the library, and layers secrets, the
 * sign-in marker and environment variables over it. Apart from the mending, reads go through
 * `read_stored_settings`, which tells a failed database read from a damaged body; `load_settings`
 * drops that difference, while `store_setting` needs it to refuse the write. The mending belongs
 * before the first `store_setting`, because a write over a damaged body starts from an empty
 * object and replaces the text that could have been kept.
 */
#include "app/settings/settings.h"

#include <cstdio>
#include <span>
#include <system_error>
#include <utility>

#include "app/base/app_state.h"
#include "app/secrets/secret_store.h"
#include "app/settings/setting_defs.h"
#include "core/files/damaged_copy.h"
#include "core/library/workspace_rows.h"
#include "core/runtime/environment.h"
#include "protocol/ai/chatgpt_tokens.h"
#include "protocol/assert.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::app {

namespace {

// The value of the environment variable `key` when it is set, non-empty and valid
// UTF-8; names are looked up exactly as written.
std::optional<std::string> environment_value(std::string_view key) {
  auto value = core::runtime::environment_variable(key);
  // An empty variable does not mask anything: with the variable set to "" and "local" stored,
  // "local" stays in effect.
  if (!value || value->empty() || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Whether the secret store holds a ChatGPT sign-in that reads as one. Neither the text
// nor the reader's failure is shown anywhere: both can quote the tokens.
bool chatgpt_sign_in_stored(SecretStore& secrets) {
  const auto text = secrets.read_secret(kChatGptAuthKey);
  // Text that does not parse counts as no sign-in, so a damaged secret never puts the marker into
  // the configuration.
  return text && ai::read_chatgpt_tokens_json(*text).has_value();
}

// Takes the stored values from the caller, so that `settings_status` can show and resolve one and
// the same read. Each later layer overwrites by key: "a" stored and "b" in the environment ends as
// "b".
EffectiveSettings effective_settings_over(AppState& state, const settings::SettingsValues& stored) {
  EffectiveSettings effective;
  for (const auto& [key, value] : stored) {
    // An empty value gets no entry, so a key found in the result is not there merely because an
    // empty text was stored.
    if (!value.empty()) effective.insert_or_assign(key, value);
  }
  for (const SettingDef& def : setting_defs()) {
    if (def.kind != SettingKind::secret) continue;
    if (auto secret = state.secrets->read_secret(def.key)) {
      effective.insert_or_assign(std::string(def.key), std::move(*secret));
    }
  }
  if (chatgpt_sign_in_stored(*state.secrets)) {
    effective.insert_or_assign(std::string(kChatGptAuthKey), "signed-in");
  }
  auto take_from_environment = [&](std::string_view key) {
    if (const auto value = environment_value(key)) {
      effective.insert_or_assign(std::string(key), *value);
    }
  };
  // The environment comes last, so it also wins over a stored secret. Only the keys of the two
  // tables are looked up; other variables never enter the configuration.
  for (const SettingDef& def : setting_defs()) take_from_environment(def.key);
  for (const std::string_view key : environment_only_keys()) take_from_environment(key);
  return effective;
}

}  // namespace

namespace {

// The stored settings, or the library's failure when the database could not be read. A
// stored body that is malformed (not JSON, not an object) counts as no settings.
std::expected<settings::SettingsValues, core::Failure> read_stored_settings(
    core::library::StudyLibrary& library) {
  auto document = core::library::get_workspace_document(library, kSettingsDocument);
  if (!document) {
    // Only a damaged body is softened to no settings. Other failures go up to the caller, which
    // must not mistake them for an empty object.
    if (document.error().kind == core::FailureKind::invalid_data) return settings::SettingsValues{};
    return std::unexpected(std::move(document.error()));
  }
  if (!*document) return settings::SettingsValues{};
  auto values = settings::read_settings_values(**document);
  if (!values) return settings::SettingsValues{};
  // A value of 8192 bytes stays and one of 8193 is dropped. Since `store_setting` starts from this
  // result, its next write leaves the dropped members out for good.
  std::erase_if(*values,
                [](const auto& member) { return member.second.size() > kMaxSettingValueBytes; });
  return std::move(*values);
}

// The span only views the text, which must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Keeps the stored text in the data folder; answers the copy's path as text, or the
// reason it could not be kept.
std::expected<std::string, std::string> keep_settings_copy(core::library::StudyLibrary& library,
                                                           const std::filesystem::path& data_dir) {
  // Asks for the text and not the parsed document, so that a body that is not JSON can still be
  // copied.
  auto text = core::library::get_workspace_document_text(library, kSettingsDocument);
  if (!text) return std::unexpected(std::move(text.error().message));
  // The caller saw a document a moment ago, so it was removed in between. The wording completes
  // the parenthesis of the caller's message.
  if (!*text) return std::unexpected(std::string("they are gone"));
  auto kept = core::files::keep_damaged_copy(data_dir / "settings.json", bytes_of(**text));
  if (!kept) return std::unexpected(std::generic_category().message(kept.error()));
  // A file name may hold bytes that are not UTF-8, so this text is for messages, not for opening
  // the file.
  return text::clean_utf8(kept->native());
}

}  // namespace

// A failed database read also gives an empty result here, so never build a write on it.
settings::SettingsValues load_settings(core::library::StudyLibrary& library) {
  auto values = read_stored_settings(library);
  return values ? std::move(*values) : settings::SettingsValues{};
}

// Changes one member by rewriting the whole object. The mutex is not recursive, so a caller must
// not already hold `write`.
std::expected<void, core::Failure> store_setting(AppState& state, std::string_view key,
                                                 std::optional<std::string_view> value) {
  std::lock_guard lock(state.settings->write);
  // A database that cannot be read must not be taken for an empty object: the write
  // below would then drop every stored setting.
  auto read = read_stored_settings(*state.library);
  if (!read) return std::unexpected(std::move(read.error()));
  settings::SettingsValues values = std::move(*read);
  // None, "" and "  " all become an empty view and so mean removal. The view points into the
  // caller's text until it is copied into the map below.
  const std::string_view trimmed = value ? text::trim_white_space(*value) : std::string_view();
  // Measured after trimming, so 8192 bytes with blanks around them still pass. Returning here
  // leaves the stored object as it was.
  if (trimmed.size() > kMaxSettingValueBytes) {
    return std::unexpected(
        core::Failure{core::FailureKind::invalid_data, std::string(kSettingTooLong)});
  }
  if (trimmed.empty()) {
    // Removing a key that is not stored changes nothing, yet the object is still written again.
    values.erase(std::string(key));
  } else {
    values.insert_or_assign(std::string(key), std::string(trimmed));
  }
  json::Object object;
  // Keys in `values` are unique, so the unchecked append cannot add a duplicate member. The texts
  // are moved out, so `values` is spent afterwards.
  for (auto& [member, text] : values) object.append_unchecked(member, json::Value(std::move(text)));
  return core::library::put_workspace_document(*state.library, kSettingsDocument,
                                               json::Value(std::move(object)));
}

// Sorts the document into absent, sound, unreadable or holding long values, and changes it only
// after a copy was kept. It does not take the `write` lock, so it must not overlap
// `store_setting`.
void mend_stored_settings(core::library::StudyLibrary& library,
                          const std::filesystem::path& data_dir) {
  // Uses the same limit as `read_stored_settings`. Members that are not strings are not counted,
  // so they survive the mending although the reader ignores them.
  const auto too_long_value = [](const json::Member& member) {
    return member.value.kind() == json::Value::Kind::string &&
           member.value.as_string().size() > kMaxSettingValueBytes;
  };
  auto document = core::library::get_workspace_document(library, kSettingsDocument);
  // A database that cannot be read is the library's to report; nothing is judged here.
  if (!document && document.error().kind != core::FailureKind::invalid_data) return;
  if (document && !*document) return;
  // False both for a body that failed to parse and for valid JSON of another kind, such as an
  // array.
  const bool readable = document && (*document)->kind() == json::Value::Kind::object;
  std::size_t too_long = 0;
  if (readable) {
    for (const json::Member& member : (*document)->as_object()) too_long += too_long_value(member);
    if (too_long == 0) return;
  }

  auto kept = keep_settings_copy(library, data_dir);
  if (!kept) {
    std::fprintf(stderr, "settings: the stored settings %s, and could not be kept aside (%s)\n",
                 readable ? "hold values that are too long" : "could not be read",
                 kept.error().c_str());
    // Without a copy the stored text is the only one left, so it stays untouched.
    return;
  }
  if (!readable) {
    (void)core::library::put_workspace_document(library, kSettingsDocument, std::nullopt);
    std::fprintf(stderr,
                 "settings: the stored settings could not be read, so none are used; they were "
                 "kept in %s\n",
                 kept->c_str());
    return;
  }
  json::Object mended;
  for (const json::Member& member : (*document)->as_object()) {
    if (!too_long_value(member)) mended.append_unchecked(member.key, member.value);
  }
  (void)core::library::put_workspace_document(library, kSettingsDocument,
                                              json::Value(std::move(mended)));
  std::fprintf(stderr,
               "settings: removed %zu stored value%s longer than %zu bytes; the stored settings "
               "were kept in %s\n",
               too_long, too_long == 1 ? "" : "s", kMaxSettingValueBytes, kept->c_str());
}

EffectiveSettings collect_effective_settings(AppState& state) {
  return effective_settings_over(state, load_settings(*state.library));
}

std::optional<std::string> effective_plain_setting(AppState& state, std::string_view key) {
  const SettingDef* def = find_setting(key);
  // Secrets are refused because this path never asks the secret store and would miss them. Keys
  // that the table lacks are allowed.
  LUMIVANE_ASSERT((def == nullptr || def->kind != SettingKind::secret) && key != kChatGptAuthKey);
  // An override answers at once, without reading the library.
  if (auto value = environment_value(key)) return value;
  const settings::SettingsValues stored = load_settings(*state.library);
  const auto found = stored.find(std::string(key));
  if (found == stored.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

std::vector<std::string> overridden_settings() {
  std::vector<std::string> keys;
  // Keys that only the environment sets are not reported, as the page has no row for them.
  for (const SettingDef& def : setting_defs()) {
    if (environment_value(def.key)) keys.emplace_back(def.key);
  }
  return keys;
}

void withhold_secret_environment() {
  // `environment_value` reads through `core::runtime` and so still finds these; a direct `getenv`
  // would not.
  core::runtime::withhold_environment_variables(secret_environment_keys());
}

std::vector<SettingDefForm> setting_def_forms() {
  std::vector<SettingDefForm> forms;
  for (const SettingDef& def : setting_defs()) {
    // The reference holds only until the next `emplace_back`, which comes in the next round.
    SettingDefForm& form = forms.emplace_back();
    form.key = def.key;
    form.kind = def.kind;
    form.group = def.group;
    form.label = def.label;
    form.help = def.help;
    if (def.placeholder) form.placeholder = std::string(*def.placeholder);
    for (const SettingChoice& choice : def.choices) {
      form.choices.push_back({std::string(choice.value), std::string(choice.label)});
    }
  }
  return forms;
}

SettingsStatus settings_status(AppState& state) {
  const settings::SettingsValues stored = load_settings(*state.library);
  const EffectiveSettings effective = effective_settings_over(state, stored);
  std::optional<AiConfigSummary> ai;
  if (state.settings->hooks.resolve_ai_config)
    ai = state.settings->hooks.resolve_ai_config(effective);

  SettingsStatus status;
  for (const auto& [key, value] : stored) {
    // Keys the table lacks are skipped, and so is a secret's key that ended up in the stored
    // object, which keeps its value out of the answer.
    const SettingDef* def = find_setting(key);
    if (def != nullptr && def->kind != SettingKind::secret) status.values.emplace(key, value);
  }
  for (const SettingDef& def : setting_defs()) {
    // Only the key is reported, whichever layer supplied the value.
    if (def.kind == SettingKind::secret && effective.contains(std::string(def.key))) {
      status.secrets.emplace_back(def.key);
    }
  }
  status.overridden = overridden_settings();
  status.secretStore = state.secrets->credential_store_unavailable() ? "file" : "keychain";
  if (ai) {
    status.provider = std::move(ai->provider_label);
    status.providerReady = ai->has_api_key;
    status.destination = std::move(ai->destination);
  }
  return status;
}

}  // namespace lumivane::app

// These pair with the extern lines at the end of the header; a record added there needs its line
// here.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::app::SettingChoiceForm);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::app::SettingDefForm);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::app::SettingsStatus);
