/*
 * Drives the settings commands through a test application and compares what the reply says, what
 * the library document or the secret store then holds, and what the effective configuration makes
 * of both together with the environment. Most changes go through `settings_put`; the fixture's
 * other helpers reach past it to plant damaged documents or to make writes fail. Tests of what
 * follows a change replace the hooks in the application's settings state, which record their calls
 * in order. Environment variables and local mode belong to the whole process, so the fixture
 * resets them around each test.
 */
#include "app/settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/assistant/assistant_slots.h"
#include "app/report/report_slot.h"
#include "app/secrets/secret_store.h"
#include "app/settings/setting_defs.h"
#include "app/top/startup.h"
#include "core/library/workspace_rows.h"
#include "core/net/policy.h"
#include "protocol/version.h"
#include "tests/app/app_fixture.h"
#include "tests/support/scoped_env.h"

namespace lumivane::app {
namespace {

using testing::rejection;
using testing::TestApp;

using lumivane::testing::ScopedEnv;

// The helpers are static and take the application as an argument, so that a test can build a fresh
// one for each of its cases.
class SettingsTest : public ::testing::Test {
 protected:
  // The environment of the machine that runs the tests must not override anything.
  void SetUp() override {
    // Runs before the test body builds its application, because start-up already reads the
    // environment (AI_MODE, for one). The key is a string_view, which need not end in a zero byte,
    // hence the copy into a std::string.
    for (const SettingDef& def : setting_defs()) ::unsetenv(std::string(def.key).c_str());
    for (std::string_view key : environment_only_keys()) ::unsetenv(std::string(key).c_str());
    ::unsetenv("LUMIVANE_SCRIPT");
    ::unsetenv("LUMIVANE_FIRST_RUN");
  }
  // Local mode outlives the application that switched it on; left on, it would fail the next test
  // that expects to start with it off.
  void TearDown() override { core::net::set_local_mode(false); }

  // Answers an empty status after a failure, so the test goes on to report its other checks
  // instead of reading a result that is not there.
  static SettingsStatus status_of(const CommandReply& reply) {
    EXPECT_TRUE(reply.ok) << reply.json;
    auto status = json::from_json<SettingsStatus>(reply.json);
    EXPECT_TRUE(status) << reply.json;
    return status ? *status : SettingsStatus{};
  }
  // `value_json` is pasted in as raw JSON, so the caller writes the quotes: "null" sends
  // `"value":null`, while an empty text sends no `value` member at all.
  static CommandReply put(TestApp& t, std::string_view name, std::string_view value_json) {
    std::string arguments = "{\"name\":" + json::to_json(std::string(name));
    if (!value_json.empty()) arguments += ",\"value\":" + std::string(value_json);
    return t.call("settings_put", arguments + "}");
  }
  // The stored settings document as compact JSON, or "(none)".
  static std::string stored_text(TestApp& t) {
    auto document = core::library::get_workspace_document(*t.state().library, kSettingsDocument);
    EXPECT_TRUE(document) << document.error().message;
    return document && *document ? json::to_json(**document) : "(none)";
  }
  // Takes text that parses as JSON; a body that does not must go in through set_raw_body.
  static void put_document(TestApp& t, std::string_view text) {
    auto done = core::library::put_workspace_document(*t.state().library, kSettingsDocument,
                                                      testing::json_of(text));
    ASSERT_TRUE(done) << done.error().message;
  }
  // Stores the settings body as the SQL expression `body` gives it.
  static void set_raw_body(TestApp& t, const std::string& body) {
    // Being an SQL expression, `body` carries its own single quotes and may also be a CAST that
    // yields a blob. The upsert works whether or not a settings row exists yet.
    auto done = t.state().library->lock_connection()->execute(
        ("INSERT INTO workspace_kv (key, body) VALUES ('settings', " + body +
         ") ON CONFLICT (key) DO UPDATE SET body = excluded.body")
            .c_str());
    ASSERT_TRUE(done) << done.error();
  }
  // Every later write of a library document fails.
  static void refuse_document_writes(TestApp& t) {
    // A trigger watches one kind of statement, so inserts and updates need one each. RAISE(ABORT)
    // undoes the statement and hands its text back as the error, which is what a test then finds
    // in the rejection.
    for (const char* kind : {"INSERT", "UPDATE"}) {
      auto done = t.state().library->lock_connection()->execute(
          (std::string("CREATE TRIGGER refuse_") + kind + " BEFORE " + kind +
           " ON workspace_kv BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
              .c_str());
      ASSERT_TRUE(done) << done.error();
    }
  }
  // Every later save of secrets.json fails: the sibling a save writes first is a folder.
  static void block_secret_saves(TestApp& t) {
    // The block lasts until the folder is removed, which a test must do before it expects a save
    // to work again.
    std::filesystem::create_directories(t.state().secrets->file_path().parent_path() /
                                        "secrets.part");
  }
};

TEST_F(SettingsTest, PutChecksTrimsAndStoresTheValue) {
  struct Case {
    const char* name;
    const char* value_json;             // "" leaves the key out
    std::optional<std::string> stored;  // after the call; none: not in `values`
    const char* failure = "";           // the rejection, when the call fails
  };
  // Stored even under keys for which it is no valid choice, since store_setting does not check
  // choices. It tells the outcomes apart: a refused value leaves "cloud" behind, and each accepted
  // case ends in something else or in no value.
  const char* kPrior = "cloud";  // stored under the case's key before the call
  const Case cases[] = {
      {"AI_MODE", R"(" local ")", "local"},
      {"AI_MODE", R"("Local")", "cloud", "That is not one of the choices."},
      {"AI_MODE", R"("local ")", "local"},
      {"AI_MODE", R"("   ")", std::nullopt},
      {"AI_MODE", "null", std::nullopt},
      {"AI_MODE", "", std::nullopt},
      // The empty first choice is reached only by removal.
      {"AI_MODE", R"("")", std::nullopt},
      {"ai_mode", R"("local")", std::nullopt, "Unknown setting."},
      {"AI_MODE ", R"("local")", std::nullopt, "Unknown setting."},
      {"UPDATE_CHANNEL", R"("Beta")", "cloud", "That is not one of the choices."},
      {"UPDATE_CHANNEL", R"("\tbeta\n")", "beta"},
      {"NAVIGATOR", R"("off")", "off"},
      {"VELTRA_PROVIDER", R"("chatgpt")", "chatgpt"},
      // Unicode white space goes too (no-break space, ideographic space).
      {"MCP_PORT", R"("\u00a09000\u3000")", "9000"},
      // Text settings take any text.
      {"AI_MODEL", R"("any model, even \"this\"")", "any model, even \"this\""},
  };
  for (const Case& c : cases) {
    TestApp t;
    // An unknown name gets no prior value; its cases expect the key to be absent afterwards.
    if (find_setting(c.name) != nullptr) {
      ASSERT_TRUE(store_setting(t.state(), c.name, kPrior));
    }
    const CommandReply reply = put(t, c.name, c.value_json);
    if (*c.failure != '\0') {
      EXPECT_EQ(rejection(reply), c.failure) << c.name << " " << c.value_json;
    }
    // Asks again with a second command, so the check rests on what was stored and works for
    // refused calls too, whose reply holds no status.
    const SettingsStatus status = status_of(t.call("settings_get"));
    const auto it = status.values.find(c.name);
    const std::optional<std::string> stored =
        it == status.values.end() ? std::nullopt : std::optional(it->second);
    EXPECT_EQ(stored, c.stored) << c.name << " " << c.value_json;
  }
}

TEST_F(SettingsTest, AValueOverTheLengthLimitIsRefusedAndChangesNothing) {
  // The limit counts bytes of the value without its JSON quotes: `at_limit` has 8192, and the
  // added b makes 8193.
  const std::string at_limit(8192, 'a');
  const std::string over = "\"" + at_limit + "b\"";
  // One plain setting and one secret, since the two are stored in different places but must share
  // the limit.
  for (const char* name : {"AI_MODEL", "OPENAI_API_KEY"}) {
    TestApp t;
    ASSERT_TRUE(
        t.call("settings_put", std::string(R"({"name":")") + name + R"(","value":"kept"})").ok);
    EXPECT_EQ(rejection(put(t, name, over)),
              "That value is too long: a setting takes at most 8192 bytes.")
        << name;
    // White space around the value does not count, and the limit itself is allowed.
    EXPECT_TRUE(put(t, name, "\"  " + at_limit + "  \"").ok) << name;
  }
  // A new application, because the loop's last accepted put has replaced "kept" there.
  TestApp t;
  ASSERT_TRUE(store_setting(t.state(), "AI_MODEL", "kept"));
  (void)put(t, "AI_MODEL", over);
  EXPECT_EQ(status_of(t.call("settings_get")).values.at("AI_MODEL"), "kept");
}

// What an older program or a hand edit may have stored: a value past the limit is never
// read back, and no other writer stores one.
TEST_F(SettingsTest, AStoredValueOverTheLengthLimitIsLeftOutAndNeverStored) {
  TestApp t;
  const std::string huge(1024 * 1024, 'x');
  // Written as raw SQL, because store_setting would refuse a value of 1 MiB.
  set_raw_body(t, "'{\"AI_MODEL\":\"m\",\"HALVORIX_AI_URL\":\"" + huge + "\"}'");
  const SettingsStatus status = status_of(t.call("settings_get"));
  // The long member alone is dropped; its neighbour in the same document still reads.
  EXPECT_EQ(status.values, (std::map<std::string, std::string>{{"AI_MODEL", "m"}}));
  EXPECT_EQ(effective_plain_setting(t.state(), "HALVORIX_AI_URL"), std::nullopt);

  // The limit holds below the command as well, so code that calls store_setting directly is
  // refused with the same text.
  const auto refused = store_setting(t.state(), "AI_MODEL", std::string(8193, 'a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kSettingTooLong);
  EXPECT_EQ(status_of(t.call("settings_get")).values.at("AI_MODEL"), "m");
}

// At start a stored document that does not read, or that holds a value past the limit,
// is kept in the data folder and said once; a sound one is left alone.
TEST_F(SettingsTest, StartKeepsADamagedDocumentAsideAndSaysSoOnce) {
  const std::string long_value(9000, 'v');
  // An unreadable document is removed whole, while one that reads loses just its long value:
  // "NOTES":1 stays although it is not a string. The copy holds the body exactly as it was before
  // the mending.
  const struct {
    const char* what;
    std::string body;   // SQL
    std::string kept;   // the copy's text; empty: no copy
    std::string after;  // the stored document afterwards, or "(none)"
    const char* said;   // the start of the line on standard error; "" for none
  } cases[] = {
      {"not JSON", "'{\"AI_MODE\":'", "{\"AI_MODE\":", "(none)",
       "settings: the stored settings could not be read, so none are used; they were kept in "},
      {"not an object", "'[\"cloud\"]'", "[\"cloud\"]", "(none)",
       "settings: the stored settings could not be read, so none are used; they were kept in "},
      {"a value too long",
       "'{\"AI_MODEL\":\"m\",\"NOTES\":1,\"HALVORIX_AI_URL\":\"" + long_value + "\"}'",
       "{\"AI_MODEL\":\"m\",\"NOTES\":1,\"HALVORIX_AI_URL\":\"" + long_value + "\"}",
       R"({"AI_MODEL":"m","NOTES":1})",
       "settings: removed 1 stored value longer than 8192 bytes; the stored settings were kept "
       "in "},
      {"sound", "'{\"AI_MODEL\":\"m\"}'", "", R"({"AI_MODEL":"m"})", ""},
  };
  for (const auto& c : cases) {
    TestApp t;
    set_raw_body(t, c.body);
    const std::filesystem::path copy = t.state().data_dir / "settings.json.damaged";
    // The first start mends and reports. The second finds either no document or a sound one, so it
    // must stay silent and leave the copy as it is.
    for (int start = 0; start < 2; ++start) {
      ::testing::internal::CaptureStderr();
      mend_stored_settings(*t.state().library, t.state().data_dir);
      const std::string said = ::testing::internal::GetCapturedStderr();
      if (start == 0 && *c.said != '\0') {
        EXPECT_EQ(said, c.said + copy.string() + "\n") << c.what;
      } else {
        EXPECT_EQ(said, "") << c.what << ", start " << start;
      }
      // The message may name the count and the file but must not quote the value, which is made of
      // the letter v.
      EXPECT_EQ(said.find("vvvv"), std::string::npos) << c.what;
    }
    EXPECT_EQ(stored_text(t), c.after) << c.what;
    if (c.kept.empty()) {
      EXPECT_FALSE(std::filesystem::exists(copy)) << c.what;
    } else {
      EXPECT_EQ(testing::read_text(copy), c.kept) << c.what;
      // One copy after two starts: the second must not set aside another under a numbered name.
      EXPECT_FALSE(std::filesystem::exists(copy.string() + "-2")) << c.what;
    }
  }
}

// The start-up itself mends the document before anything reads it.
TEST_F(SettingsTest, TheStartUpMendsTheStoredSettings) {
  lumivane::testing::TempDir dir;
  StartupEnvironment env;
  env.data_dir = dir.path().string();
  ::testing::internal::CaptureStderr();
  {
    // The first start creates the library in the folder. The inner block then closes it, so the
    // second start opens the damaged document from disk as a restarted program would.
    auto state = new_app_state(env);
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE((*state)->library->lock_connection()->execute(
        "INSERT INTO workspace_kv (key, body) VALUES ('settings', 'garbage')"));
  }
  auto state = new_app_state(env);
  // Fetched before the assertion on `state`, so that a failed start still ends the capture and its
  // output can be reported.
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state) << state.error();
  EXPECT_NE(said.find("settings: the stored settings could not be read"), std::string::npos)
      << said;
  EXPECT_EQ(testing::read_text(dir.path() / "settings.json.damaged"), "garbage");
  EXPECT_EQ(load_settings(*(*state)->library), settings::SettingsValues{});
}

TEST_F(SettingsTest, TheAnswerIsTheStatusAfterTheChange) {
  TestApp t;
  // Compares the whole reply, which pins the order of the members and shows that `settings`, the
  // table's texts, is absent from it.
  EXPECT_EQ(put(t, "UPDATE_CHANNEL", R"("beta")").json,
            R"({"values":{"UPDATE_CHANNEL":"beta"},"secrets":[],"overridden":[],)"
            R"("secretStore":"file","provider":"OpenAI","providerReady":false,)"
            R"("destination":"OpenAI"})");
}

// The page shows the table's own texts and groups them in the table's order; settings_put
// leaves them out (TheAnswerIsTheStatusAfterTheChange).
TEST_F(SettingsTest, TheSettingsScreenGetsTheTablesTexts) {
  TestApp t;
  const std::optional<std::vector<SettingDefForm>> rows =
      status_of(t.call("settings_get")).settings;
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 27u);
  std::size_t secrets = 0, choices = 0;
  std::vector<std::string> groups;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const SettingDefForm& row = (*rows)[i];
    SCOPED_TRACE(row.key);
    EXPECT_EQ(row.key, setting_defs()[i].key);
    EXPECT_EQ(row.help, setting_defs()[i].help);
    secrets += row.kind == SettingKind::secret;
    choices += row.kind == SettingKind::choice;
    if (row.kind == SettingKind::choice) EXPECT_EQ(row.choices.at(0).value, "");
    // A name is added when it differs from the row before. A group whose rows were split by
    // another group would therefore appear twice and fail the comparison below.
    if (groups.empty() || groups.back() != row.group) groups.push_back(row.group);
  }
  EXPECT_EQ(secrets, 10u);
  EXPECT_EQ(choices, 5u);
  EXPECT_EQ(groups, (std::vector<std::string>{"AI", "Advanced AI settings",
                                              "Anatomy segmentation and screening", "Voice",
                                              "Local MCP server", "About"}));
  // Index 25 is the last but one of the 27 rows. One row is compared as full JSON to pin the
  // member names and the form of its choices.
  EXPECT_EQ(json::to_json(rows->at(25)),
            R"({"key":"UPDATE_CHANNEL","kind":"choice","group":"About","label":"Update channel",)"
            R"("help":"Beta gets new versions first. Leave on Automatic to follow this version )"
            R"((a beta follows Beta).","choices":[{"value":"","label":"Automatic"},)"
            R"({"value":"stable","label":"Stable"},{"value":"beta","label":"Beta"}]})");
}

TEST_F(SettingsTest, ASecretGoesToTheSecretStoreAndNeverReachesThePage) {
  TestApp t;
  const CommandReply reply = put(t, "OPENAI_API_KEY", R"("  sk-test-secret-1234 ")");
  const SettingsStatus status = status_of(reply);
  // Searches for the start of the key, so that a shortened or partly masked copy would be found
  // too.
  EXPECT_EQ(reply.json.find("sk-test"), std::string::npos) << reply.json;
  EXPECT_EQ(status.secrets, std::vector<std::string>{"OPENAI_API_KEY"});
  // The AI setup follows the new key (the model and the mode), but the key itself stays
  // out of the stored settings.
  EXPECT_FALSE(status.values.contains("OPENAI_API_KEY"));
  // The spaces around the value were trimmed before it was saved, as for a plain setting.
  EXPECT_EQ(t.state().secrets->read_secret("OPENAI_API_KEY"), "sk-test-secret-1234");
  EXPECT_EQ(stored_text(t).find("sk-test"), std::string::npos);
  // The effective configuration, unlike the status, does carry the secret itself, for the code
  // that has to use it.
  EXPECT_EQ(collect_effective_settings(t.state()).at("OPENAI_API_KEY"), "sk-test-secret-1234");

  // A save that fails says so without the secret, and changes nothing.
  block_secret_saves(t);
  const CommandReply failed = put(t, "OPENAI_API_KEY", R"("sk-test-other-5678")");
  EXPECT_TRUE(rejection(failed).starts_with("Could not save the secret: ")) << failed.json;
  EXPECT_EQ(failed.json.find("sk-test"), std::string::npos) << failed.json;
  EXPECT_EQ(t.state().secrets->read_secret("OPENAI_API_KEY"), "sk-test-secret-1234");
  // Unblocks the store again, since the removal below has to save too.
  std::filesystem::remove(t.state().secrets->file_path().parent_path() / "secrets.part");

  // Removal.
  EXPECT_TRUE(status_of(put(t, "OPENAI_API_KEY", "null")).secrets.empty());
  EXPECT_FALSE(collect_effective_settings(t.state()).contains("OPENAI_API_KEY"));
}

TEST_F(SettingsTest, TheEnvironmentOverridesAndIsReportedAsOverridden) {
  TestApp t;
  ASSERT_TRUE(put(t, "MCP_PORT", R"("7500")").ok);
  ASSERT_TRUE(put(t, "AUDRIX_MODEL", R"("stored-model")").ok);
  // Five ways a variable can count: 9000 wins over the stored 7500; an empty one is ignored, so
  // "stored-model" stands; one that is not UTF-8 is ignored with nothing stored behind it; a
  // secret is taken from the environment alone; and " spaced " keeps its spaces, as trimming
  // belongs to settings_put.
  ScopedEnv port("MCP_PORT", "9000");
  ScopedEnv empty("AUDRIX_MODEL", "");
  ScopedEnv not_utf8("VELTRA_REVIEW_MODEL", "bad\xff");
  ScopedEnv token("ORVEX_TOKEN", "env-token-secret");
  ScopedEnv untrimmed("NAVIGATOR_MODEL", " spaced ");  // read from the environment only
  ScopedEnv unrelated("LUMIVANE_NOT_A_SETTING", "x");

  const CommandReply reply = t.call("settings_get");
  const SettingsStatus status = status_of(reply);
  EXPECT_EQ(status.overridden, (std::vector<std::string>{"ORVEX_TOKEN", "MCP_PORT"}));
  // The status keeps showing the stored value beside the override mark, although 9000 is the one
  // in effect.
  EXPECT_EQ(status.values.at("MCP_PORT"), "7500");
  // A secret given by the environment counts as set although the secret store holds none.
  EXPECT_EQ(status.secrets, std::vector<std::string>{"ORVEX_TOKEN"});
  EXPECT_EQ(reply.json.find("env-token"), std::string::npos) << reply.json;

  const EffectiveSettings effective = collect_effective_settings(t.state());
  EXPECT_EQ(effective.at("MCP_PORT"), "9000");
  EXPECT_EQ(effective.at("AUDRIX_MODEL"), "stored-model");
  EXPECT_FALSE(effective.contains("VELTRA_REVIEW_MODEL"));
  EXPECT_EQ(effective.at("ORVEX_TOKEN"), "env-token-secret");
  EXPECT_EQ(effective.at("NAVIGATOR_MODEL"), " spaced ");
  EXPECT_FALSE(effective.contains("LUMIVANE_NOT_A_SETTING"));
  // One plain setting alone reads as the whole configuration has it.
  for (const char* key : {"MCP_PORT", "AUDRIX_MODEL", "VELTRA_REVIEW_MODEL", "NAVIGATOR_MODEL"}) {
    SCOPED_TRACE(key);
    const auto found = effective.find(key);
    EXPECT_EQ(effective_plain_setting(t.state(), key),
              found != effective.end() ? std::optional<std::string>(found->second) : std::nullopt);
  }
}

TEST_F(SettingsTest, AChatGptSignInIsMarkedButNeverCopied) {
  TestApp t;
  EXPECT_FALSE(collect_effective_settings(t.state()).contains("CHATGPT_AUTH"));
  // Text that is not a sign-in document leaves the configuration unmarked; the stored secret has
  // to read as one before it counts.
  ASSERT_TRUE(t.state().secrets->write_secret("CHATGPT_AUTH", "not a sign-in"));
  EXPECT_FALSE(collect_effective_settings(t.state()).contains("CHATGPT_AUTH"));
  ASSERT_TRUE(t.state().secrets->write_secret(
      "CHATGPT_AUTH", R"({"id_token":"i","access_token":"a","refresh_token":"r","account_id":"c",)"
                      R"("last_refresh":0})"));
  // The marker says that a sign-in exists; the tokens stay in the secret store.
  EXPECT_EQ(collect_effective_settings(t.state()).at("CHATGPT_AUTH"), "signed-in");
}

TEST_F(SettingsTest, TheStoredObjectKeepsForeignKeysAndSurvivesBadMembers) {
  TestApp t;
  // A member of the wrong kind is dropped; every other member survives the next write.
  put_document(t, R"({"LEGACY_KEY":"kept","AI_MODE":"cloud","MCP_PORT":7437})");
  // A key the table does not know reaches the effective configuration, yet the status below leaves
  // it out of `values`.
  EXPECT_EQ(collect_effective_settings(t.state()).at("LEGACY_KEY"), "kept");
  SettingsStatus status = status_of(put(t, "NAVIGATOR", R"("off")"));
  EXPECT_EQ(status.values,
            (std::map<std::string, std::string>{{"AI_MODE", "cloud"}, {"NAVIGATOR", "off"}}));
  // MCP_PORT is gone because 7437 was stored as a number, not as text. The foreign key came
  // through the rewrite of the whole document.
  EXPECT_EQ(stored_text(t), R"({"AI_MODE":"cloud","LEGACY_KEY":"kept","NAVIGATOR":"off"})");

  // A document that is not an object reads as no settings and is replaced.
  put_document(t, R"(["AI_MODE","cloud"])");
  EXPECT_TRUE(status_of(t.call("settings_get")).values.empty());
  ASSERT_TRUE(put(t, "MCP_SERVER", R"("on")").ok);
  EXPECT_EQ(stored_text(t), R"({"MCP_SERVER":"on"})");

  // So is a body that is not JSON at all.
  set_raw_body(t, "'{\"AI_MODE\":'");
  ASSERT_TRUE(put(t, "MCP_SERVER", R"("on")").ok);
  EXPECT_EQ(stored_text(t), R"({"MCP_SERVER":"on"})");
}

TEST_F(SettingsTest, ADatabaseThatCannotBeReadIsNotTakenForNoSettings) {
  TestApp t;
  // A body the database hands back as no text fails the read; the write that follows
  // would otherwise replace what is stored with the one new member.
  set_raw_body(t, "CAST('{\"AI_MODE\":\"cloud\"}' AS BLOB)");
  const CommandReply reply = put(t, "NAVIGATOR", R"("off")");
  EXPECT_EQ(rejection(reply), "Library database error: the column body does not hold text.");
  auto kept = t.state().library->lock_connection()->execute(
      "SELECT 1 FROM workspace_kv WHERE key = 'settings' AND typeof(body) = 'blob'");
  EXPECT_TRUE(kept) << kept.error();
  // Reading the status still answers, with no values, where the put was rejected.
  EXPECT_TRUE(status_of(t.call("settings_get")).values.empty());
}

TEST_F(SettingsTest, ALibraryThatCannotBeWrittenFailsWithItsText) {
  TestApp t;
  ASSERT_TRUE(put(t, "AI_MODEL", R"("kept")").ok);
  refuse_document_writes(t);
  // Accepting the notice stores its version in the same document, so the triggers stop that
  // command as well.
  for (const char* command : {"settings_put", "research_notice_accept"}) {
    const CommandReply reply = t.call(command, R"({"name":"AI_MODEL","value":"lost"})");
    EXPECT_EQ(rejection(reply), "Library database error: refused by the test") << command;
  }
  EXPECT_EQ(stored_text(t), R"({"AI_MODEL":"kept"})");
}

TEST_F(SettingsTest, WritersOfDifferentKeysNeverLoseEachOthersChanges) {
  TestApp t;
  constexpr int kWriters = 4, kKeysEach = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop goes on changing it; `t` may be a reference
    // because the threads are joined before it goes away.
    writers.emplace_back([&t, w] {
      for (int k = 0; k < kKeysEach; ++k) {
        const std::string key = "KEY_" + std::to_string(w) + "_" + std::to_string(k);
        EXPECT_TRUE(store_setting(t.state(), key, "v"));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Storing one key rewrites the whole document, so two writers that both read before either wrote
  // would lose a key. Four writers of 25 keys must leave exactly 100.
  EXPECT_EQ(load_settings(*t.state().library).size(), std::size_t{kWriters * kKeysEach});
}

// What each change asks of the AI setup and of the MCP server, in order.
TEST_F(SettingsTest, PutRunsTheFollowersOfEachSetting) {
  struct Case {
    const char* name;
    const char* value_json;
    std::vector<std::string> calls;
  };
  // "read" precedes the change, and what it answered is handed to the final "reset", so that one
  // can tell whether the AI changed; with no read it gets nothing ("reset none"). A key that is
  // set also picks a model, while null or blank text is a removal and picks none. The last two
  // rows are refused, so nothing runs.
  const Case cases[] = {
      {"AI_MODE", R"("cloud")", {"read", "fill", "apply", "reset openai/m1"}},
      {"AI_MODEL", R"("m2")", {"read", "reset openai/m1"}},
      {"CHATGPT_MODEL", R"("m3")", {"read", "fill", "reset openai/m1"}},
      {"OPENAI_API_KEY", R"("sk-1")", {"read", "fill", "pick openai", "reset openai/m1"}},
      {"OPENAI_API_KEY", "null", {"read", "fill", "reset openai/m1"}},
      {"ANTHROPIC_API_KEY", R"("k")", {"read", "fill", "pick anthropic", "reset openai/m1"}},
      {"HALVORIX_API_KEY", R"("k")", {"read", "fill", "pick halvorix", "clear", "reset openai/m1"}},
      {"HALVORIX_API_KEY", R"(" ")", {"read", "fill", "clear", "reset openai/m1"}},
      {"HALVORIX_AI_URL", R"("https://gw.example/api/ai/v1")", {"clear", "reset none"}},
      {"MCP_PORT", R"("7437")", {"mcp"}},
      {"MCP_TOKEN", R"("0123456789abcdef0123456789abcdef")", {"mcp"}},
      {"MCP_SERVER", "null", {"mcp"}},
      {"UPDATE_CHANNEL", R"("beta")", {}},
      {"SEGMENTATION_URL", R"("https://seg.example")", {}},
      {"AI_MODE", R"("Cloud")", {}},
      {"NOT_A_SETTING", R"("x")", {}},
  };
  for (const Case& c : cases) {
    TestApp t;
    std::vector<std::string> calls;
    // The hooks live in the application's state, so they are set anew for each case, and `calls`
    // starts empty with them.
    SettingsHooks& hooks = t.state().settings->hooks;
    hooks.read_current_provider = [&](AppState&) {
      calls.push_back("read");
      // A fixed answer, so that "openai/m1" in a later reset can have come from this read alone.
      return CurrentProvider{ai::ProviderKind::openai, "m1"};
    };
    hooks.fill_default_ai_choice = [&](AppState&) { calls.push_back("fill"); };
    hooks.apply_ai_mode = [&](AppHandle&) { calls.push_back("apply"); };
    hooks.pick_model_for_source = [&](AppHandle&, ai::AiSource source) {
      calls.push_back("pick " + std::string(ai::source_id(source)));
    };
    hooks.clear_ai_caches = [&](AppState&) { calls.push_back("clear"); };
    hooks.reset_chat_if_ai_changed = [&](AppHandle&, const std::optional<CurrentProvider>& p) {
      calls.push_back(p ? "reset " + std::string(ai::provider_kind_id(p->kind)) + "/" + p->model
                        : "reset none");
    };
    hooks.run_mcp_server = [&](AppHandle&) { calls.push_back("mcp"); };
    put(t, c.name, c.value_json);
    EXPECT_EQ(calls, c.calls) << c.name << " " << c.value_json;
  }
}

TEST_F(SettingsTest, ThePinnedChoiceStaysWhenTheWriteFails) {
  TestApp t;
  std::vector<std::string> calls;
  SettingsHooks& hooks = t.state().settings->hooks;
  hooks.fill_default_ai_choice = [&](AppState& state) {
    calls.push_back("fill");
    // Stores a setting from inside the running put, as a stand-alone write that the put's own
    // failure does not undo.
    ASSERT_TRUE(store_setting(state, "AI_MODEL", "pinned-model"));
  };
  hooks.pick_model_for_source = [&](AppHandle&, ai::AiSource) { calls.push_back("pick"); };
  hooks.reset_chat_if_ai_changed = [&](AppHandle&, const std::optional<CurrentProvider>&) {
    calls.push_back("reset");
  };
  // Blocks the secret store alone; the library document that the fill hook writes to stays
  // writable.
  block_secret_saves(t);
  EXPECT_TRUE(rejection(put(t, "GEMINI_API_KEY", R"("AIza-1")"))
                  .starts_with("Could not save the secret: "));
  // The fill runs before the secret is saved; picking a model and resetting the chat must wait for
  // a save that worked.
  EXPECT_EQ(calls, std::vector<std::string>{"fill"});
  EXPECT_EQ(stored_text(t), R"({"AI_MODEL":"pinned-model"})");
}

TEST_F(SettingsTest, TheStatusShowsTheResolvedAiConfiguration) {
  TestApp t;
  // Ready depends on the key being in the settings passed in, which shows that the resolver is
  // given the secrets merged in, not just the plain document.
  t.state().settings->hooks.resolve_ai_config =
      [](const EffectiveSettings& settings) -> std::optional<AiConfigSummary> {
    if (!settings.contains("AI_MODE")) return std::nullopt;
    return AiConfigSummary{"On this computer", "the model on this computer (nothing leaves it)",
                           settings.contains("OPENAI_API_KEY")};
  };
  SettingsStatus status = status_of(t.call("settings_get"));
  // With nothing resolved, the provider is an empty text and not ready, rather than an error.
  EXPECT_EQ(status.provider, "");
  EXPECT_FALSE(status.providerReady);
  ASSERT_TRUE(put(t, "OPENAI_API_KEY", R"("sk-2")").ok);
  status = status_of(put(t, "AI_MODE", R"("local")"));
  EXPECT_EQ(status.provider, "On this computer");
  EXPECT_TRUE(status.providerReady);
  EXPECT_EQ(status.destination, "the model on this computer (nothing leaves it)");
}

TEST_F(SettingsTest, TheAiModeSwitchesLocalModeAndStopsTheNetworkUsers) {
  TestApp t;
  EXPECT_FALSE(core::net::local_mode_on());
  // Claiming gives the flag that the job's own thread would watch. No thread runs here, so a flag
  // that turns true was set by the change of mode.
  const core::runtime::StopFlag chat = *t.state().assistant->chat_job.claim();
  const core::runtime::StopFlag report = *t.state().report_run->job.claim();

  ASSERT_TRUE(put(t, "AI_MODE", R"("local")").ok);
  EXPECT_TRUE(core::net::local_mode_on());
  EXPECT_TRUE(chat->load());
  EXPECT_TRUE(report->load());
  // The report's slot is free at once, though nobody has ended the job that claimed it.
  EXPECT_FALSE(t.state().report_run->job.busy());
  EXPECT_FALSE(core::net::refuse_in_local_mode(core::net::NetPurpose::CloudAi));
  EXPECT_TRUE(core::net::refuse_in_local_mode(core::net::NetPurpose::ModelDownload));

  ASSERT_TRUE(put(t, "AI_MODE", R"("off")").ok);
  EXPECT_FALSE(core::net::local_mode_on());

  // Start-up applies the mode before the first command, the environment's included.
  ScopedEnv mode("AI_MODE", "local");
  // Built after the variable is set and with the mode just switched off, so construction alone
  // must turn it on; no command is called.
  TestApp restarted;
  EXPECT_TRUE(core::net::local_mode_on());
}

TEST_F(SettingsTest, TheResearchNoticeShowsUntilSomeVersionAcknowledgedIt) {
  TestApp t;
  const std::string data_dir = t.state().data_dir.string();
  EXPECT_EQ(t.call("app_info").json,
            R"({"version":")" + std::string(kVersion) + R"(","dataDir":)" +
                json::to_json(data_dir) +
                R"(,"debug":false,"assetBase":"http://lumivane.localhost","researchNotice":true})");

  // Relies on `researchNotice` being the last member, as the full comparison above pins it.
  auto notice = [&] { return t.call("app_info").json.ends_with(R"("researchNotice":true})"); };
  {
    // A script that drives the program sees no notice unless it asks for a first run.
    ScopedEnv script("LUMIVANE_SCRIPT", "");
    // The variable is set to an empty text: being present is what counts, not its value.
    EXPECT_FALSE(notice());
    ScopedEnv first_run("LUMIVANE_FIRST_RUN", "yes");
    // LUMIVANE_FIRST_RUN, by contrast, goes by its value: "yes" does not ask for the notice and
    // "1" does.
    EXPECT_FALSE(notice());
    ::setenv("LUMIVANE_FIRST_RUN", "1", 1);
    EXPECT_TRUE(notice());
  }
  EXPECT_EQ(t.call("research_notice_accept").json, "null");
  // The block has ended and the script variable with it, so the notice is now hidden by the
  // acknowledgement.
  EXPECT_FALSE(notice());
  EXPECT_EQ(status_of(t.call("settings_get")).values.at("RESEARCH_NOTICE_ACCEPTED"), kVersion);
  // An acknowledgement by an earlier version counts.
  ASSERT_TRUE(store_setting(t.state(), "RESEARCH_NOTICE_ACCEPTED", "0.0.1"));
  EXPECT_FALSE(notice());
}

}  // namespace
}  // namespace lumivane::app
