/*
 * Runs one viewer operation and reports its course to the chat as tool events. The call goes
 * through run_viewer_tool, and a good answer is then checked with viewer_output_to_content before
 * "done" is sent. A failed call or an answer that does not fit comes back as an outcome with error
 * text, while a stop is the function's unexpected case.
 */
#include "core/assistant/tool_progress.h"

#include <utility>

#include "core/assistant/tool_output.h"
#include "protocol/text/utf8.h"
#include "protocol/tools/viewer_tools.h"

namespace lumivane::core::assistant {

namespace {

constexpr std::size_t kDetailUnits = 300;

}  // namespace

void emit_tool_progress(const ChatEventSink& sink, std::string_view id, std::string_view name,
                        events::ToolStatus status, std::optional<std::string> detail) {
  const tools::ViewerToolSpec* spec = tools::find_viewer_tool(name);
  events::chat_event::Tool event{std::string(id), std::string(name),
                                 std::string(spec != nullptr ? spec->title : name), status,
                                 std::move(detail)};
  // An empty sink drops the event, so callers need not test it.
  if (sink) sink(events::ChatEvent(std::move(event)));
}

std::expected<OperationOutcome, AiError> run_tool_with_progress(
    OperationRunner& runner, const NavigatorOperation& operation) {
  using events::ToolStatus;
  emit_tool_progress(runner.sink, operation.id, operation.name, ToolStatus::running, std::nullopt);
  auto value = run_viewer_tool(runner.executor, operation.name, operation.arguments, runner.stop,
                               runner.time_limit);
  if (!value) {
    if (value.error().kind == core::FailureKind::stopped)
      return std::unexpected(std::move(value.error()));
    emit_tool_progress(runner.sink, operation.id, operation.name, ToolStatus::error,
                       value.error().message);
    // The message is moved out here because the event above took its own copy first.
    return OperationOutcome{std::nullopt, std::move(value.error().message)};
  }
  // The parts serve as a check and are dropped; the outcome carries the viewer's value itself.
  if (auto parts = viewer_output_to_content(operation.name, *value); !parts) {
    std::string text(text::truncate_utf16(parts.error(), kDetailUnits));
    emit_tool_progress(runner.sink, operation.id, operation.name, ToolStatus::error, text);
    return OperationOutcome{std::nullopt, std::move(text)};
  }
  // Reached after both checks passed, so a failed operation leaves the earlier last_operation in
  // place.
  if (is_repeatable_operation(operation.name, operation.arguments)) {
    runner.last_operation = operation;
  }
  emit_tool_progress(runner.sink, operation.id, operation.name, ToolStatus::done, std::nullopt);
  return OperationOutcome{std::move(*value), std::nullopt};
}

}  // namespace lumivane::core::assistant
