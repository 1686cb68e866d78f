// Reads arbitrary bytes as what the assistant reads from its peers; the first byte picks
// the reader, the rest is its input:
//   0, 1  a decisions service's answer body in the question-list and in the question-map
//         dialect, then each answer as a choice among offered targets and as a predicate;
//   2     a model reply's output items as the tool loop reads them: the items kept for
//         the next turn and the function calls, each read as a viewer tool call;
//   3     the viewer's view object, and what the answers take from it;
//   4     a viewer tool's reply (the first line names the tool), as tool output and as
//         the next turn's input items;
//   5     a user's message: the dictation and repeat phrases, and its numbers.
// Every text the assistant keeps is valid UTF-8.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/decisions/forms.h"
#include "core/assistant/decision_answers.h"
#include "core/assistant/message_numbers.h"
#include "core/assistant/operation_answers.h"
#include "core/assistant/phrase_patterns.h"
#include "core/assistant/tool_output.h"
#include "core/assistant/veltra_loop.h"
#include "core/assistant/viewer_view.h"
#include "fuzz/input_parts.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"
#include "protocol/tools/tool_call_reader.h"

using namespace lumivane;
using namespace lumivane::core::assistant;

namespace {

void check_text(std::string_view text) {
  if (!text::is_valid_utf8(text)) std::abort();
}

void decision_answers(std::string_view text, bool question_map) {
  const auto body = json::parse(text);
  if (!body) return;
  const auto answers = question_map ? core::ai::parse_olvo_answer_map(*body)
                                    : core::ai::parse_olvo_answers(*body);
  (void)core::ai::read_olvo_usage(*body);
  if (!answers) return check_text(answers.error());
  const std::vector<std::string> offered = {"series:1", "series:2", "none"};
  for (const auto& [question, answer] : answers->answers) {
    const auto choice = parse_decision_answer(answers->answers, question, offered);
    if (!choice) check_text(choice.error());
    const auto probability = read_predicate_probability(answers->answers, question);
    if (probability && !(*probability >= 0 && *probability <= 1)) std::abort();
  }
}

void reply_items(std::string_view text) {
  const auto output = json::parse(text);
  if (!output || output->kind() != json::Value::Kind::array) return;
  (void)prepare_reply_items_for_input(output->as_array());
  for (const json::Value* call : collect_function_calls(output->as_array())) {
    (void)tools::read_parsed_tool(*call);
  }
}

void view_object(std::string_view text) {
  const auto value = json::parse(text);
  if (!value) return;
  const auto view = summarize_viewer_view(*value);
  (void)find_active_series(view);
  check_text(format_window_suffix(view, "the current window"));
}

void tool_reply(std::string_view input) {
  const auto [name, text] = fuzz::split_once(input, '\n');
  const auto value = json::parse(text);
  if (!value) return;
  const auto content = viewer_output_to_content(name, *value);
  if (!content) return check_text(content.error());
  const auto items = tool_content_to_input_items(*content);
  if (!items) check_text(items.error());
}

void message(std::string_view text) {
  if (!text::is_valid_utf8(text)) return;  // the page sends only UTF-8
  if (const auto observation = extract_dictated_observation(text)) check_text(*observation);
  const auto dictation = match_report_dictation(text);
  (void)match_repeat_request(text, dictation);
  for (const double n : find_message_numbers(text)) {
    if (!std::isfinite(n)) std::abort();
  }
  (void)find_window_numbers(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::pick_reader(data, size);
  if (!input) return 0;
  const std::string_view text = input->rest;
  switch (input->pick % 6) {
    case 0:
    case 1:
      decision_answers(text, input->pick % 6 == 1);
      break;
    case 2:
      reply_items(text);
      break;
    case 3:
      view_object(text);
      break;
    case 4:
      tool_reply(text);
      break;
    default:
      message(text);
      break;
  }
  return 0;
}
