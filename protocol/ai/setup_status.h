/*
 * Plain data records and, below them, the tables that turn each one into JSON. A caller fills one
 * of the three answers and passes it to its serialize function; the writer then follows the
 * matching `Record` table, going down into nested records such as `CreditsSetup` and its
 * `CreditsAccountStatus`. The keys are string literals separate from the member names, so renaming
 * a member leaves the JSON alone while changing a literal changes what the page receives. Related
 * fields are not derived from each other or checked here: whoever fills a record keeps them
 * consistent.
 */
#pragma once

// How AI is set up and whether it works, for the page: the answer of the AI setup
// commands (`AiSetupStatus`), of the chat status (`ChatStatus`) and of the connection
// test (`ConnectionTestResult`). Written only; every key is always written, an absent
// value as null, an empty list as []. The records hold no key or token, only whether
// one is stored, and the addresses they show are written without user information.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/text/url_display.h"

namespace lumivane::ai {

// An id with the text to show for it, used both for the sources of a model and for the local
// assistants.
struct AiChoice {
  std::string id;
  std::string label;
};

// The chosen model.
struct AiSelectedModel {
  std::string id;  // catalogue id
  std::string name;
  std::string maker;
  std::string notes;
  std::optional<std::string> costHint;
  std::string source;  // the source that runs it; empty when none can
  std::string sourceLabel;
  // `source` is a plain id beside this list; nothing here checks that it is one of these choices.
  std::vector<AiChoice> sourceChoices;
};

// One row of the model choice.
struct AiModelEntry {
  // This row repeats the descriptive fields of `AiSelectedModel` but has a group and two flags in
  // place of the source fields.
  std::string id;
  std::string name;
  std::string group;
  std::string maker;
  std::string notes;
  std::optional<std::string> costHint;
  bool runnable = false;  // some source that is set up can run it
  // The catalogue's `Model` has a flag of the same name, for models listed only while they are the
  // chosen one.
  bool legacy = false;
};

// What the chosen model still lacks.
struct AiMissingSetup {
  std::string modelName;
  std::string provider;  // the source whose key is missing
  std::string providerLabel;
  std::string keyUrl;    // the provider's page where such a key is made
  bool credits = false;  // the credits gateway could run it too
  std::string message;
};

// Held as an optional by `CreditsSetup`, so there are two levels of absence: no account status
// makes `status` itself null, while a status without a known balance is an object whose
// `remaining` is null.
struct CreditsAccountStatus {
  std::string kind;
  std::string label;
  std::string email;
  std::string planState;
  std::optional<std::string> renewsAt;  // for display: month name, day, year
  std::optional<std::string> endsAt;
  std::optional<std::uint64_t> remaining;  // none when the account does not report it
  // As with `remaining`, 0 is a real amount and none means there is no amount to give; replacing
  // none by 0 would tell the page something different.
  std::optional<std::uint64_t> periodCredits;
  // `low` and `out` are set by the filler and not worked out from `remaining`, so both can be
  // false while the balance is none.
  bool low = false;
  bool out = false;
  // Supplied ready-made, not computed here from `remaining` and `periodCredits`. The type rules
  // out negative values but sets no limit of 100.
  std::optional<std::uint32_t> usedPercent;
};

// A default record says that no plan is available. That differs from `CreditsSetup::plan` being
// none: the first is written as an object with `available` false, the second as null.
struct CreditsPlan {
  bool available = false;
  std::uint64_t creditsPerPeriod = 0;
  std::string priceLabel;
};

struct CreditsSetup {
  bool keySet = false;
  std::string baseUrl;     // the gateway address in use; shown without user information
  bool customUrl = false;  // set by the gateway address setting
  bool connecting = false;
  std::optional<CreditsAccountStatus> status;
  // Independent of `status`: the type allows either, both or neither, so code that reads the
  // answer cannot take one being null as proof that the other is set.
  std::optional<std::string> statusError;
  std::optional<CreditsPlan> plan;
};

// Goes to the page, so it must not gain the id, access or refresh token that `ChatGptTokens`
// holds.
struct ChatGptAccount {
  std::string email;
  std::string plan;
  bool devImport = false;
};

// Covers two separate ways in, an API key and a ChatGPT sign-in. They are tracked side by side, so
// `apiKeySet` can be true while `account` is none, and the other way round.
struct OpenAiSetup {
  bool apiKeySet = false;
  std::optional<ChatGptAccount> account;  // none without a ChatGPT sign-in
  bool signingIn = false;
  // Why the ChatGPT source cannot be used (the sentence its sign-in refuses with in a
  // build without a client identifier); none when it can. Left out when none.
  std::optional<std::string> signInRefusal;
};

// Shared by the Anthropic, Gemini and OpenRouter parts of `AiSetupStatus`. As a struct it is
// written as an object with a `keySet` key, the same key that `CreditsSetup` uses, and not as a
// bare boolean.
struct ApiKeyState {
  bool keySet = false;
};

// `assistant` is at most one choice and `assistants` a list; nothing here checks that the one
// appears in the other.
struct LocalAiSetup {
  std::optional<AiChoice> assistant;
  std::vector<AiChoice> assistants;
  bool segmentation = false;
};

// The whole answer in one tree: the overall state first, then the models, then one part for each
// way to run them. A default record has both `ready` and `needsSetup` false and no `problem`, so a
// filler has to set `needsSetup` itself even when nothing is set up yet.
struct AiSetupStatus {
  std::string mode;      // "cloud", "local", "off"; empty while none is chosen
  // `AiSource` has no value for "none", so this is text, with empty standing for that case.
  std::string provider;  // the cloud source's id, or empty
  bool needsSetup = false;
  std::string summary;
  std::string destination;
  bool ready = false;
  std::optional<std::string> problem;
  AiSelectedModel model;
  std::vector<AiModelEntry> models;
  std::optional<AiMissingSetup> missing;
  // This and the five members after it are not optional, so each is written as an object even when
  // nothing in it is set up; only `missing` above can be null as a whole part.
  CreditsSetup credits;
  OpenAiSetup openai;
  ApiKeyState anthropic;
  ApiKeyState gemini;
  ApiKeyState openrouter;
  LocalAiSetup local;
  std::vector<std::string> overridden;  // settings set by the environment
  bool routing = false;
};

// Shares `provider`, `destination`, `routing` and `problem` with `AiSetupStatus`. `model` is plain
// text here but a nested record there, so the same key has two JSON shapes and the two answers
// cannot be read by the same code.
struct ChatStatus {
  std::string provider;
  std::string model;
  std::string destination;
  bool configured = false;
  bool routing = false;
  bool busy = false;
  std::optional<std::string> problem;
  std::uint64_t generation = 0;
};

// A default record reads as a failed test with an empty message and 0 for `millis`, so success has
// to be set explicitly.
struct ConnectionTestResult {
  bool ok = false;
  std::string message;
  std::uint64_t millis = 0;
};

// Only these three records are written as whole texts. The other eleven reach the page inside an
// `AiSetupStatus`.
std::string serialize_ai_setup_status(const AiSetupStatus& status);
std::string serialize_chat_status(const ChatStatus& status);
std::string serialize_connection_test(const ConnectionTestResult& result);

}  // namespace lumivane::ai

namespace lumivane::ai {

// An address written as it may be shown: without user information.
struct DisplayUrl : json::Codec<std::string> {
  // Hides the inherited `write` and keeps the rest of the string codec. It is static, not virtual,
  // so it takes effect only where a field names `DisplayUrl` as its codec: a plain `field` on the
  // same string would write any `user:password@` part as it stands.
  static void write(json::Writer& w, const std::string& url) {
    w.string(text::without_userinfo(url));
  }
};

}  // namespace lumivane::ai

namespace lumivane::json {

// The tables put nested records before the records that hold them. C++ requires a specialization
// to be declared before the first use that would otherwise instantiate the general template, so a
// new nested record belongs above its holder.
template <>
struct Record<ai::AiChoice> {
  static constexpr std::string_view name = "AiChoice";
  static constexpr auto fields =
      std::tuple{field("id", &ai::AiChoice::id), field("label", &ai::AiChoice::label)};
};

template <>
struct Record<ai::AiSelectedModel> {
  using R = ai::AiSelectedModel;
  static constexpr std::string_view name = "AiSelectedModel";
  // `optional` goes with the `std::optional` member and `field` with the plain ones; the entries
  // of `sourceChoices` are written through the `AiChoice` table above.
  static constexpr auto fields = std::tuple{field("id", &R::id),
                                            field("name", &R::name),
                                            field("maker", &R::maker),
                                            field("notes", &R::notes),
                                            optional("costHint", &R::costHint),
                                            field("source", &R::source),
                                            field("sourceLabel", &R::sourceLabel),
                                            field("sourceChoices", &R::sourceChoices)};
};

template <>
struct Record<ai::AiModelEntry> {
  using R = ai::AiModelEntry;
  static constexpr std::string_view name = "AiModelEntry";
  static constexpr auto fields = std::tuple{field("id", &R::id),
                                            field("name", &R::name),
                                            field("group", &R::group),
                                            field("maker", &R::maker),
                                            field("notes", &R::notes),
                                            optional("costHint", &R::costHint),
                                            field("runnable", &R::runnable),
                                            field("legacy", &R::legacy)};
};

template <>
struct Record<ai::AiMissingSetup> {
  using R = ai::AiMissingSetup;
  static constexpr std::string_view name = "AiMissingSetup";
  // `keyUrl` names the `DisplayUrl` codec, which removes user information as the address is
  // written; the member itself keeps the full text.
  static constexpr auto fields = std::tuple{field("modelName", &R::modelName),
                                            field("provider", &R::provider),
                                            field("providerLabel", &R::providerLabel),
                                            field<ai::DisplayUrl>("keyUrl", &R::keyUrl),
                                            field("credits", &R::credits),
                                            field("message", &R::message)};
};

template <>
struct Record<ai::CreditsAccountStatus> {
  using R = ai::CreditsAccountStatus;
  static constexpr std::string_view name = "CreditsAccountStatus";
  // The five `optional` entries are written as null when none, so the object has the same eleven
  // keys for every account.
  static constexpr auto fields = std::tuple{field("kind", &R::kind),
                                            field("label", &R::label),
                                            field("email", &R::email),
                                            field("planState", &R::planState),
                                            optional("renewsAt", &R::renewsAt),
                                            optional("endsAt", &R::endsAt),
                                            optional("remaining", &R::remaining),
                                            optional("periodCredits", &R::periodCredits),
                                            field("low", &R::low),
                                            field("out", &R::out),
                                            optional("usedPercent", &R::usedPercent)};
};

template <>
struct Record<ai::CreditsPlan> {
  using R = ai::CreditsPlan;
  static constexpr std::string_view name = "CreditsPlan";
  static constexpr auto fields =
      std::tuple{field("available", &R::available), field("creditsPerPeriod", &R::creditsPerPeriod),
                 field("priceLabel", &R::priceLabel)};
};

template <>
struct Record<ai::CreditsSetup> {
  using R = ai::CreditsSetup;
  static constexpr std::string_view name = "CreditsSetup";
  // A custom gateway address can carry a user name and password, so `baseUrl` must keep the
  // `DisplayUrl` codec. Any new address field needs it named as well.
  static constexpr auto fields =
      std::tuple{field("keySet", &R::keySet),       field<ai::DisplayUrl>("baseUrl", &R::baseUrl),
                 field("customUrl", &R::customUrl), field("connecting", &R::connecting),
                 optional("status", &R::status),    optional("statusError", &R::statusError),
                 optional("plan", &R::plan)};
};

template <>
struct Record<ai::ChatGptAccount> {
  using R = ai::ChatGptAccount;
  static constexpr std::string_view name = "ChatGptAccount";
  static constexpr auto fields = std::tuple{field("email", &R::email), field("plan", &R::plan),
                                            field("devImport", &R::devImport)};
};

template <>
struct Record<ai::OpenAiSetup> {
  using R = ai::OpenAiSetup;
  static constexpr std::string_view name = "OpenAiSetup";
  // The two optionals differ when none: `account` is written as null, while `signInRefusal` is
  // left out by `omit_when_absent`. Code that reads this object has to allow for the missing key.
  static constexpr auto fields =
      std::tuple{field("apiKeySet", &R::apiKeySet), optional("account", &R::account),
                 field("signingIn", &R::signingIn),
                 optional("signInRefusal", &R::signInRefusal, json::omit_when_absent)};
};

template <>
struct Record<ai::ApiKeyState> {
  static constexpr std::string_view name = "ApiKeyState";
  static constexpr auto fields = std::tuple{field("keySet", &ai::ApiKeyState::keySet)};
};

template <>
struct Record<ai::LocalAiSetup> {
  using R = ai::LocalAiSetup;
  static constexpr std::string_view name = "LocalAiSetup";
  static constexpr auto fields =
      std::tuple{optional("assistant", &R::assistant), field("assistants", &R::assistants),
                 field("segmentation", &R::segmentation)};
};

template <>
struct Record<ai::AiSetupStatus> {
  using R = ai::AiSetupStatus;
  static constexpr std::string_view name = "AiSetupStatus";
  // A member added to the struct reaches the page only once it is listed here too.
  static constexpr auto fields = std::tuple{field("mode", &R::mode),
                                            field("provider", &R::provider),
                                            field("needsSetup", &R::needsSetup),
                                            field("summary", &R::summary),
                                            field("destination", &R::destination),
                                            field("ready", &R::ready),
                                            optional("problem", &R::problem),
                                            field("model", &R::model),
                                            field("models", &R::models),
                                            optional("missing", &R::missing),
                                            field("credits", &R::credits),
                                            field("openai", &R::openai),
                                            field("anthropic", &R::anthropic),
                                            field("gemini", &R::gemini),
                                            field("openrouter", &R::openrouter),
                                            field("local", &R::local),
                                            field("overridden", &R::overridden),
                                            field("routing", &R::routing)};
};

template <>
struct Record<ai::ChatStatus> {
  using R = ai::ChatStatus;
  static constexpr std::string_view name = "ChatStatus";
  static constexpr auto fields =
      std::tuple{field("provider", &R::provider),       field("model", &R::model),
                 field("destination", &R::destination), field("configured", &R::configured),
                 field("routing", &R::routing),         field("busy", &R::busy),
                 optional("problem", &R::problem),      field("generation", &R::generation)};
};

template <>
struct Record<ai::ConnectionTestResult> {
  using R = ai::ConnectionTestResult;
  static constexpr std::string_view name = "ConnectionTestResult";
  static constexpr auto fields =
      std::tuple{field("ok", &R::ok), field("message", &R::message), field("millis", &R::millis)};
};

}  // namespace lumivane::json

// These lines stand outside the namespaces, so each type is named in full from the global scope.
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::AiChoice);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::AiSelectedModel);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::AiModelEntry);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::AiMissingSetup);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::CreditsAccountStatus);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::CreditsPlan);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::CreditsSetup);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::ChatGptAccount);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::OpenAiSetup);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::ApiKeyState);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::LocalAiSetup);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::AiSetupStatus);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::ChatStatus);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::ai::ConnectionTestResult);
