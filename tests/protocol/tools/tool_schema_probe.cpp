// The viewer tool schemas and their validator, driven as a child process by
// tool_schema_oracle.py, which holds them against an independent JSON Schema validator.
//
//   tool_schema_probe schemas   one line per tool, in table order: {"name", "schema"}
//   tool_schema_probe check     reads lines {"name", "arguments"} and answers each with a
//                               line {"valid", "input", "parsed", "message"}: whether the
//                               arguments pass the schema, the validated value (or null),
//                               whether the whole call passes, and its failure text.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/tools/tool_validation.h"

using namespace lumivane;

namespace {

void write_line(const json::Object& object) {
  std::cout << json::to_json(json::Value(object)) << '\n';
}

int check_lines() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = json::parse(line);
    if (!request || request->kind() != json::Value::Kind::object) {
      std::cerr << "tool_schema_probe: not a request: " << line << '\n';
      return 2;
    }
    const json::Value* name = request->as_object().find("name");
    const json::Value* arguments = request->as_object().find("arguments");
    if (!name || name->kind() != json::Value::Kind::string || !arguments) {
      std::cerr << "tool_schema_probe: a request needs a name and arguments\n";
      return 2;
    }
    std::vector<std::string_view> trimmed;
    for (const auto& [tool, property] : tools::TRIMMED_TOOL_TEXT_FIELDS) {
      if (tool == name->as_string()) trimmed.push_back(property);
    }
    tools::ErrorPath path;
    std::vector<std::string> errors;
    auto validated = tools::validate_tool_input(tools::tool_input_schema(name->as_string()),
                                                arguments, path, errors, trimmed);
    auto call = tools::parse_viewer_tool(name->as_string(), *arguments);
    json::Object answer;
    answer.insert_or_assign("valid", json::Value(errors.empty()));
    answer.insert_or_assign("input", validated && errors.empty() ? *validated : json::Value());
    answer.insert_or_assign("parsed", json::Value(call.has_value()));
    answer.insert_or_assign("message", json::Value(call ? std::string() : call.error().message));
    write_line(answer);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode == "schemas") {
    for (const tools::ViewerToolSpec& tool : tools::VIEWER_TOOLS) {
      json::Object line;
      line.insert_or_assign("name", json::Value(std::string(tool.name)));
      line.insert_or_assign("schema", tools::tool_input_schema(tool.name));
      write_line(line);
    }
    return 0;
  }
  if (mode == "check") return check_lines();
  std::cerr << "usage: tool_schema_probe schemas|check\n";
  return 2;
}
