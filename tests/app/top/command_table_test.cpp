/*
 * Compares the dispatcher's live command table with a hand-written copy of it, so that a change to
 * a command's name, kind, injected values or arguments fails here until the copy is changed too.
 * One test walks the live table for repeated names, then looks up each expected row by name and
 * turns the spec found back into the row's own text form before comparing. The other checks totals
 * and name lengths over the live table alone. Both only read, and share nothing but the table
 * itself, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/top/dispatcher.h"

namespace lumivane::app {
namespace {

// The command table as the page knows it: name, kind, the injected values ("" for none,
// "app", "state" or "app,state"), and the arguments in decoding order as key:kind, a
// record's kind being its record's name.
struct Row {
  const char* name;
  // Either "now" or "task"; the comparison yields no other text, so any other spelling here fails
  // its row.
  const char* kind;
  const char* injected;
  // Order counts, since the whole vector is compared: the same keys in another order fail.
  std::vector<std::string> arguments;
};

// The order of the rows is free, as each is looked up by name. A new command needs a row here and
// a new total in the counting test below.
const Row kExpected[] = {
    {"list_studies", "now", "state", {}},
    {"instance_tags", "now", "state", {"sopUid:text"}},
    {"cancel_import", "now", "state", {}},
    {"pick_paths", "task", "app", {"folder:flag"}},
    {"import_paths", "task", "app", {"paths:text list"}},
    {"open_sample", "task", "app", {"id:text"}},
    {"remove_study", "task", "app", {"id:text"}},
    {"export_study", "task", "app", {"studyUid:text"}},
    {"save_export", "task", "app", {"name:text", "data:text", "base64:flag"}},
    {"app_info", "now", "app,state", {}},
    {"research_notice_accept", "now", "app,state", {}},
    {"settings_get", "now", "state", {}},
    {"settings_put", "now", "app,state", {"name:text", "value:optional text"}},
    {"updater_status", "now", "app", {}},
    {"updater_install", "now", "app", {}},
    {"updater_check", "task", "app", {}},
    {"updater_set_channel", "task", "app", {"channel:text"}},
    {"automation_quit", "now", "app", {}},
    {"automation_log", "now", "", {"line:text"}},
    {"automation_script", "now", "", {}},
    {"automation_shot", "task", "", {"name:text"}},
    {"workspace_load", "now", "state", {}},
    {"workspace_put", "now", "state", {"part:text", "value:JSON value"}},
    {"workspace_damaged", "now", "state", {}},
    {"workspace_discard", "now", "state", {"section:text", "id:text"}},
    {"workspace_backup", "task", "app", {"studies:optional text list"}},
    {"workspace_restore", "task", "app", {}},
    {"share_export", "task", "app", {"studies:optional text list"}},
    {"share_import", "task", "app", {"key:text"}},
    {"report_open",
     "now",
     "state",
     {"query:text", "existing:optional text", "modality:optional text"}},
    {"report_search", "now", "state", {"query:text", "modality:optional text"}},
    {"report_template", "now", "state", {"id:text"}},
    {"report_templates", "now", "state", {"modality:optional text"}},
    {"report_generate", "task", "app", {"report:Report"}},
    {"report_stop", "now", "state", {}},
    {"clipboard_write", "task", "app", {"text:text", "html:optional text"}},
    {"local_models_get", "now", "state", {}},
    {"local_model_download", "now", "app,state", {"packId:text"}},
    {"local_model_cancel", "now", "state", {"packId:text"}},
    {"local_model_use", "task", "app", {"packId:text"}},
    {"local_model_delete", "task", "app", {"packId:text"}},
    {"local_model_verify", "task", "app", {"packId:text"}},
    {"local_model_import", "task", "app", {"folder:flag"}},
    {"local_assistant_warm_up", "task", "app", {}},
    {"ai_setup_get", "now", "state", {}},
    {"ai_setup_choose", "now", "app,state", {"mode:text", "provider:optional text"}},
    {"ai_set_source", "now", "app,state", {"source:text"}},
    {"ai_select_model", "now", "app,state", {"model:text"}},
    {"ai_open_page", "now", "app,state", {"page:text"}},
    {"ai_test_connection", "task", "app", {"provider:text"}},
    {"chatgpt_sign_in", "task", "app", {}},
    {"chatgpt_sign_in_cancel", "now", "app,state", {}},
    {"chatgpt_sign_out", "task", "app", {}},
    {"credits_connect", "task", "app", {"subscribe:flag"}},
    {"credits_connect_cancel", "now", "app,state", {}},
    {"credits_disconnect", "task", "app", {}},
    {"credits_refresh", "task", "app", {}},
    {"chat_send",
     "now",
     "app,state",
     {"message:text", "image:optional text", "view:optional JSON value"}},
    {"chat_stop", "now", "state", {}},
    {"chat_status", "now", "state", {}},
    {"chat_clear", "now", "state", {}},
    {"viewer_ready", "now", "state", {}},
    {"viewer_tool_reply",
     "now",
     "state",
     {"id:text", "result:optional JSON value", "error:optional text", "image:optional text"}},
    {"mcp_token", "now", "state", {}},
    {"mcp_status", "task", "app,state", {}},
    {"review_start",
     "task",
     "app",
     {"options:ReviewOptions", "seriesId:text", "replacePrevious:flag"}},
    {"review_resume", "task", "app", {}},
    {"review_pause", "now", "app", {}},
    {"review_status", "now", "app", {}},
    {"review_checkpoint", "now", "state", {}},
    {"review_tool_status", "now", "app", {}},
    {"anatomy_segment", "task", "app", {"seriesId:text", "structures:text list"}},
    {"anatomy_saved", "now", "state", {}},
    {"anatomy_cancel", "now", "state", {}},
    {"anatomy_debug_synthetic", "task", "app", {"seriesId:text"}},
    {"orvex_screen", "task", "app", {"seriesId:text"}},
    {"brevix_run", "task", "app", {"seriesId:text", "sopUid:text", "frame:number"}},
    {"brevix_configured", "now", "state", {}},
    {"brevix_debug_synthetic", "task", "app", {"seriesId:text", "sopUid:text", "frame:number"}},
    {"voice_start", "now", "app,state", {}},
    {"voice_stop", "now", "app,state", {}},
    {"voice_pause", "now", "app,state", {}},
    {"voice_status", "now", "state", {}},
    {"voice_set_busy", "now", "state", {"busy:flag"}},
};

// Gives a kind the wording used in the rows above; changing a text here means changing each row
// that uses it.
std::string kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      return "text";
    case ArgKind::optional_text:
      return "optional text";
    case ArgKind::flag:
      return "flag";
    case ArgKind::number:
      return "number";
    case ArgKind::text_list:
      return "text list";
    case ArgKind::optional_text_list:
      return "optional text list";
    case ArgKind::json_value:
      return "JSON value";
    case ArgKind::optional_json_value:
      return "optional JSON value";
    case ArgKind::record:
      return "record";
  }
  // Reached only by a value that no case names. The switch has no default, so compilers that warn
  // about unhandled enumerators can point out a new kind, and "?" matches no expected argument.
  return "?";
}

TEST(CommandTable, HoldsEveryCommandWithItsKindInjectedValuesAndArguments) {
  std::map<std::string, const CommandSpec*> table;
  for (const CommandSpec& spec : command_table()) {
    // emplace refuses a key already present, so a name listed twice is reported here instead of
    // silently merging into one entry.
    EXPECT_TRUE(table.emplace(std::string(spec.name), &spec).second) << "twice: " << spec.name;
  }
  // The loop below finds missing commands but not extra ones. With distinct rows, an equal count
  // and every row found, no unlisted command is left. A mismatch doesn't stop the test, so the
  // loop can still name the row at fault.
  EXPECT_EQ(table.size(), std::size(kExpected));
  for (const Row& row : kExpected) {
    SCOPED_TRACE(row.name);
    // Goes through find_command, not the map just built, so the lookup by name is tested for every
    // command as well.
    const CommandSpec* spec = find_command(row.name);
    // Must be fatal, because the lines below dereference spec. It ends the whole test, so the rows
    // after a missing command go unchecked.
    ASSERT_NE(spec, nullptr);
    // One side is made a std::string so that the texts are compared, not the addresses of two char
    // pointers.
    EXPECT_EQ(spec->kind == CommandKind::now ? "now" : "task", std::string(row.kind));
    std::string injected = spec->injects_app ? "app" : "";
    // The app always comes first: both flags give "app,state", the state alone gives "state"
    // without a comma, and neither gives "".
    if (spec->injects_state) injected += injected.empty() ? "state" : ",state";
    EXPECT_EQ(injected, row.injected);
    std::vector<std::string> arguments;
    for (const ArgumentSpec& a : spec->arguments) {
      // A record shows its record's name in place of a kind, so review_start's first argument
      // becomes "options:ReviewOptions" and its last "replacePrevious:flag".
      arguments.push_back(std::string(a.key) + ":" +
                          (a.kind == ArgKind::record ? std::string(a.record) : kind_name(a.kind)));
    }
    EXPECT_EQ(arguments, row.arguments);
  }
}

// Pins the figures that a change of the command set can move. Adding, removing or renaming a
// command may break them even when its row above is right.
TEST(CommandTable, CountsAndNameLengthsAreAsTheMatcherExpects) {
  std::size_t now = 0, task = 0, of_length_12 = 0;
  for (const CommandSpec& spec : command_table()) {
    (spec.kind == CommandKind::now ? now : task)++;
    // The shortest name, app_info, has exactly 8 characters, so this bound has no slack.
    EXPECT_GE(spec.name.size(), 8u) << spec.name;
    // Names such as local_assistant_warm_up have exactly 23 characters; one character more fails.
    EXPECT_LE(spec.name.size(), 23u) << spec.name;
    // 21 is a gap inside the allowed range: a new name of that length fails although it lies
    // between 8 and 23.
    EXPECT_NE(spec.name.size(), 21u) << spec.name;
    // The comparison adds 1 when true and 0 when false; list_studies and import_paths are among
    // those counted.
    of_length_12 += spec.name.size() == 12;
  }
  // Together the two totals make 84 commands. Moving a command from one kind to the other changes
  // both.
  EXPECT_EQ(now, 50u);
  EXPECT_EQ(task, 34u);
  EXPECT_EQ(of_length_12, 15u);
}

}  // namespace
}  // namespace lumivane::app
