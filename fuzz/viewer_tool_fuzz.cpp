// A viewer tool call from arbitrary bytes: the first line names the tool, the rest is
// the arguments as JSON text. Whatever the arguments, the check answers with a message or
// a call; a call's validated arguments pass again unchanged into the same record. The
// same value is also read as a whole tool call, whatever its shape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/json/json.h"
#include "protocol/text/utf8.h"
#include "protocol/tools/tool_call_reader.h"
#include "protocol/tools/tool_validation.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = bytes.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view name = bytes.substr(0, line_end);
  auto arguments = json::parse(bytes.substr(line_end + 1));
  if (!arguments) return 0;

  auto read = tools::read_parsed_tool(*arguments);
  if (!read && (read.error().empty() || !text::is_valid_utf8(read.error()))) std::abort();

  auto call = tools::parse_viewer_tool(name, *arguments);
  if (!call) {
    const std::string& message = call.error().message;
    if (message.empty() || !text::is_valid_utf8(message)) std::abort();
    return 0;
  }
  if (call->spec->name != name || call->input.kind() != json::Value::Kind::object) std::abort();
  auto again = tools::parse_viewer_tool(name, call->input);
  if (!again || !(again->input == call->input) || !(again->tool == call->tool)) std::abort();
  return 0;
}
