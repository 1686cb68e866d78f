// Every command the page may invoke: its name, its kind (answered at once on the main
// thread, or run as a task), the values the back end injects, its arguments with their
// keys in decoding order, its body, and for a task whom its answer waits on (the program
// alone, or also a service or the user in a browser, which the end of the headless
// program's input stops rather than waits for).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ai/ai_setup_commands.h"
#include "app/ai/ai_setup_status.h"
#include "app/ai/chatgpt_commands.h"
#include "app/ai/connection_test.h"
#include "app/ai/credits_commands.h"
#include "app/ai/warm_up.h"
#include "app/assistant/assistant_commands.h"
#include "app/assistant/chat_commands.h"
#include "app/assistant/viewer_round_trip.h"
#include "app/automation/automation_commands.h"
#include "app/brevix/brevix_run.h"
#include "app/commands/library_commands.h"
#include "app/commands/study_export.h"
#include "app/local_models/local_model_commands.h"
#include "app/local_models/model_import_command.h"
#include "app/mcp/mcp_commands.h"
#include "app/report/clipboard_write.h"
#include "app/report/report_commands.h"
#include "app/report/report_generate.h"
#include "app/report/template_commands.h"
#include "app/scan_review/review_commands.h"
#include "app/segmentation/anatomy_segment.h"
#include "app/segmentation/orvex_screen.h"
#include "app/segmentation/saved_results.h"
#include "app/settings/app_info.h"
#include "app/settings/settings_commands.h"
#include "app/top/dispatcher.h"
#include "app/update/updater_commands.h"
#include "app/voice/voice_commands.h"
#include "app/workspace/archive_commands.h"
#include "app/workspace/workspace_commands.h"
#include "protocol/scan_review/records.h"

namespace lumivane::app {

namespace {

using Text = std::string;
using OptionalText = std::optional<std::string>;
using TextList = std::vector<std::string>;
using OptionalTextList = std::optional<std::vector<std::string>>;
using OptionalJson = std::optional<json::Value>;
using Number = std::uint32_t;
using App = AppHandle&;
using State = AppState&;

// The study library, its imports and exports.
std::vector<CommandSpec> library_commands() {
  // A key list is read in decoding order, so save_export takes "name", then "data", then "base64",
  // and must be changed together with the parameters of its body. Names given as constants, such
  // as kImportPathsCommand, are declared elsewhere: changing one there also changes the name the
  // page must call. cancel_import is answered on the thread that delivers it, so it need not queue
  // in the worker pool behind the imports.
  return {
      now_command<&list_studies>("list_studies"),
      now_command<&instance_tags>("instance_tags", {"sopUid"}),
      now_command<&cancel_import>("cancel_import"),
      task_command<&pick_paths>("pick_paths", {"folder"}, Waits::on_program),
      task_command<&import_paths>(kImportPathsCommand, {"paths"}, Waits::on_program),
      task_command<&open_sample>(kOpenSampleCommand, {"id"}, Waits::on_program),
      task_command<&remove_study>(kRemoveStudyCommand, {"id"}, Waits::on_program),
      task_command<&export_study>(kExportStudyCommand, {"studyUid"}, Waits::on_program),
      task_command<&save_export>("save_export", {"name", "data", "base64"}, Waits::on_program),
  };
}

// The application shell: settings, updates, automation.
std::vector<CommandSpec> shell_commands() {
  // updater_check is the one row here that waits on others, so the end of the headless program's
  // input stops it, whereas updater_set_channel and automation_shot are waited for. A command
  // without arguments leaves out the key list, and the Waits value then follows the name directly.
  return {
      now_command<&app_info>("app_info"),
      now_command<&research_notice_accept>("research_notice_accept"),
      now_command<&settings_get>("settings_get"),
      now_command<&settings_put>("settings_put", {"name", "value"}),
      now_command<&updater_status>("updater_status"),
      now_command<&updater_install>("updater_install"),
      task_command<&updater_check>("updater_check", Waits::on_others),
      task_command<&updater_set_channel>("updater_set_channel", {"channel"}, Waits::on_program),
      now_command<&automation_quit>("automation_quit"),
      now_command<&automation_log>("automation_log", {"line"}),
      now_command<&automation_script>("automation_script"),
      task_command<&automation_shot>("automation_shot", {"name"}, Waits::on_program),
  };
}

// The workspace, archives and reports.
std::vector<CommandSpec> workspace_commands() {
  // report_open and report_search share the keys "query" and "modality", but report_open has
  // "existing" between them, so the two lists are not interchangeable. report_generate runs on a
  // worker and may wait on a service, while report_stop is answered at once and so can arrive
  // while a report is still being generated.
  return {
      now_command<&workspace_load>("workspace_load"),
      now_command<&workspace_put>("workspace_put", {"part", "value"}),
      now_command<&workspace_damaged>("workspace_damaged"),
      now_command<&workspace_discard>("workspace_discard", {"section", "id"}),
      task_command<&workspace_backup>("workspace_backup", {"studies"}, Waits::on_program),
      task_command<&workspace_restore>("workspace_restore", Waits::on_program),
      task_command<&share_export>("share_export", {"studies"}, Waits::on_program),
      task_command<&share_import>("share_import", {"key"}, Waits::on_program),
      now_command<&report_open>("report_open", {"query", "existing", "modality"}),
      now_command<&report_search>("report_search", {"query", "modality"}),
      now_command<&report_template>("report_template", {"id"}),
      now_command<&report_templates>("report_templates", {"modality"}),
      task_command<&report_generate>("report_generate", {"report"}, Waits::on_others),
      now_command<&report_stop>("report_stop"),
      task_command<&clipboard_write>("clipboard_write", {"text", "html"}, Waits::on_program),
  };
}

// The local model runtime.
std::vector<CommandSpec> local_model_commands() {
  // local_model_download is answered at once on the delivering thread, so its body must not wait
  // for the transfer itself. The rows that run as tasks depend on the program alone, so the end of
  // the headless program's input waits for them rather than cutting them off.
  return {
      now_command<&local_models_get>("local_models_get"),
      now_command<&local_model_download>("local_model_download", {"packId"}),
      now_command<&local_model_cancel>("local_model_cancel", {"packId"}),
      task_command<&local_model_use>("local_model_use", {"packId"}, Waits::on_program),
      task_command<&local_model_delete>("local_model_delete", {"packId"}, Waits::on_program),
      task_command<&local_model_verify>("local_model_verify", {"packId"}, Waits::on_program),
      task_command<&local_model_import>("local_model_import", {"folder"}, Waits::on_program),
      task_command<&local_assistant_warm_up>("local_assistant_warm_up", Waits::on_program),
  };
}

// AI setup and accounts.
std::vector<CommandSpec> ai_commands() {
  // Each task here may wait on a service or on the user in a browser, so the end of the headless
  // program's input stops it. The two cancel commands are answered at once: as tasks they could
  // sit in the queue while the sign-in or connection they are meant to end keeps its worker.
  return {
      now_command<&ai_setup_get>("ai_setup_get"),
      now_command<&ai_setup_choose>("ai_setup_choose", {"mode", "provider"}),
      now_command<&ai_set_source>("ai_set_source", {"source"}),
      now_command<&ai_select_model>("ai_select_model", {"model"}),
      now_command<&ai_open_page>("ai_open_page", {"page"}),
      task_command<&ai_test_connection>("ai_test_connection", {"provider"}, Waits::on_others),
      task_command<&chatgpt_sign_in>("chatgpt_sign_in", Waits::on_others),
      now_command<&chatgpt_sign_in_cancel>("chatgpt_sign_in_cancel"),
      task_command<&chatgpt_sign_out>("chatgpt_sign_out", Waits::on_others),
      task_command<&credits_connect>("credits_connect", {"subscribe"}, Waits::on_others),
      now_command<&credits_connect_cancel>("credits_connect_cancel"),
      task_command<&credits_disconnect>("credits_disconnect", Waits::on_others),
      task_command<&credits_refresh>("credits_refresh", Waits::on_others),
  };
}

// The assistant.
std::vector<CommandSpec> assistant_commands() {
  // No row here is a task, so none names whom it waits on. Each body runs on the thread that
  // delivered the call and must return quickly, chat_send included: one that waited for a model's
  // answer would also hold up chat_stop and viewer_tool_reply, which come in by the same thread.
  return {
      now_command<&chat_send>("chat_send", {"message", "image", "view"}),
      now_command<&chat_stop>("chat_stop"),
      now_command<&chat_status>("chat_status"),
      now_command<&chat_clear>("chat_clear"),
      now_command<&viewer_ready>("viewer_ready"),
      now_command<&viewer_tool_reply>("viewer_tool_reply", {"id", "result", "error", "image"}),
  };
}

// The MCP server.
std::vector<CommandSpec> mcp_commands() {
  // mcp_status goes to the worker pool although it waits on nothing outside the program, so the
  // main thread is free while its answer is prepared.
  return {
      now_command<&mcp_token>("mcp_token"),
      task_command<&mcp_status>("mcp_status", Waits::on_program),
  };
}

// The scan review.
std::vector<CommandSpec> review_commands() {
  // review_start and review_resume may hold a worker while a service answers. review_pause and the
  // status commands are answered on the delivering thread, so they get through even when the pool
  // is busy with such a run.
  return {
      task_command<&review_start>("review_start", {"options", "seriesId", "replacePrevious"},
                                  Waits::on_others),
      task_command<&review_resume>("review_resume", Waits::on_others),
      now_command<&review_pause>("review_pause"),
      now_command<&review_status>("review_status"),
      now_command<&review_checkpoint>("review_checkpoint"),
      now_command<&review_tool_status>("review_tool_status"),
  };
}

// Segmentation and screening.
std::vector<CommandSpec> anatomy_commands() {
  // The two debug_synthetic commands wait on the program alone, unlike anatomy_segment and
  // brevix_run, so the end of the headless program's input lets them finish.
  // brevix_debug_synthetic takes the same three keys in the same order as brevix_run, so a caller
  // can switch between them by changing the name only.
  return {
      task_command<&anatomy_segment>("anatomy_segment", {"seriesId", "structures"},
                                     Waits::on_others),
      now_command<&anatomy_saved>("anatomy_saved"),
      now_command<&anatomy_cancel>("anatomy_cancel"),
      task_command<&anatomy_debug_synthetic>("anatomy_debug_synthetic", {"seriesId"},
                                             Waits::on_program),
      task_command<&orvex_screen>("orvex_screen", {"seriesId"}, Waits::on_others),
      task_command<&brevix_run>("brevix_run", {"seriesId", "sopUid", "frame"}, Waits::on_others),
      now_command<&brevix_configured>("brevix_configured"),
      task_command<&brevix_debug_synthetic>("brevix_debug_synthetic",
                                            {"seriesId", "sopUid", "frame"}, Waits::on_program),
  };
}

// Voice mode.
std::vector<CommandSpec> voice_commands() {
  // All of these are answered at once, so voice_start must not wait for the session to end;
  // otherwise voice_stop and voice_pause could not be delivered while it runs.
  return {
      now_command<&voice_start>("voice_start"),
      now_command<&voice_stop>("voice_stop"),
      now_command<&voice_pause>("voice_pause"),
      now_command<&voice_status>("voice_status"),
      now_command<&voice_set_busy>("voice_set_busy", {"busy"}),

  };
}

// The table in the order the groups are listed here.
std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> table;
  // A new group must be added to this list, or find_command does not know its commands and the
  // page is told they are not found. The order fixes each row's place: the nine library commands
  // take positions 0 to 8, so app_info stands at 9.
  for (auto group : {&library_commands, &shell_commands, &workspace_commands, &local_model_commands,
                     &ai_commands, &assistant_commands, &mcp_commands, &review_commands,
                     &anatomy_commands, &voice_commands}) {
    // The rows need a name because both iterators below must come from the same vector; calling
    // group() once for each would pair iterators of two different vectors.
    std::vector<CommandSpec> rows = group();
    // The rows are moved, not copied, and the emptied vector goes at the end of each round.
    // Nothing here rejects a name used twice: both rows enter the table, but the dispatcher's
    // index keeps the earlier one, so the later could not be called by name.
    table.insert(table.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
  }
  return table;
}

}  // namespace

// Callers may keep the span and pointers to its rows for as long as the program runs, as the
// dispatcher's name index does.
std::span<const CommandSpec> command_table() {
  // Built on the first call, which the language makes safe when several threads arrive together.
  // Being const, the vector does not grow or move its rows afterwards, and the pointers into it
  // rely on that.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

}  // namespace lumivane::app
