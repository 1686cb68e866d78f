#pragma once

// Viewer operations that the assistant chose itself, run with the "tool" chat events the
// user sees: "running" first, then "done" or "error" with the failure text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/assistant/assistant_records.h"
#include "core/assistant/tool_runner.h"

namespace lumivane::core::assistant {

// The end of an operation that ran: exactly one of the two is present.
struct OperationOutcome {
  std::optional<json::Value> result;
  std::optional<std::string> error;
};

// What a turn lends to the operations it runs. `last_operation` belongs to the turn.
struct OperationRunner {
  ViewerExecutor& executor;
  const ChatEventSink& sink;
  core::runtime::StopFlag stop;
  std::optional<NavigatorOperation>& last_operation;
  ToolTimeLimit time_limit = table_time_limit;
};

// Emits the "tool" chat event; the title is the tool's from the table, else its name.
void emit_tool_progress(const ChatEventSink& sink, std::string_view id, std::string_view name,
                        events::ToolStatus status, std::optional<std::string> detail);

// Runs the operation; a successful repeatable one becomes the runner's last operation.
// Stopped ends it after the "running" event alone.
std::expected<OperationOutcome, AiError> run_tool_with_progress(OperationRunner& runner,
                                                               const NavigatorOperation& operation);

}  // namespace lumivane::core::assistant
