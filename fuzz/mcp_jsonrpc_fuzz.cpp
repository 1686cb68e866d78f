// One POST body to the MCP endpoint from arbitrary bytes, with a viewer that answers at
// once. Whatever the body, the answer is 202 with nothing, or 200 with compact JSON: one
// response object or a non-empty array of them, each tagged "2.0" and carrying exactly
// one of "result" and "error".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/mcp/endpoint.h"
#include "protocol/json/json.h"

using namespace lumivane;

namespace {

class InstantViewer final : public core::assistant::ViewerExecutor {
 public:
  std::expected<core::assistant::ViewerOutput, core::assistant::AiError> execute(
      std::string_view name, json::Value arguments, core::assistant::CallCancel&) override {
    if (name == "get_viewer_state")
      return std::unexpected(core::assistant::AiError{core::FailureKind::refused, "No."});
    return core::assistant::ViewerOutput{std::move(arguments), std::nullopt};
  }
};

void check_response(const json::Value& response) {
  if (response.kind() != json::Value::Kind::object) std::abort();
  const json::Object& object = response.as_object();
  const json::Value* version = object.find("jsonrpc");
  if (version == nullptr || version->kind() != json::Value::Kind::string ||
      version->as_string() != "2.0" || object.find("id") == nullptr) {
    std::abort();
  }
  if ((object.find("result") == nullptr) == (object.find("error") == nullptr)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const core::mcp::McpServerState state{std::string(40, 't'),
                                               std::make_shared<InstantViewer>(),
                                               core::runtime::make_stop_flag(), 7437};
  const core::mcp::McpRequestHeaders headers{"localhost:7437", std::nullopt,
                                             "Bearer " + std::string(40, 't')};
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const core::mcp::HttpAnswer answer = core::mcp::handle_mcp_post(state, headers, body);
  if (answer.status == 202) {
    if (!answer.body.empty()) std::abort();
    return 0;
  }
  if (answer.status != 200 || answer.content_type != "application/json") std::abort();
  auto parsed = json::parse(answer.body);
  if (!parsed || json::to_json(*parsed) != answer.body) std::abort();
  if (parsed->kind() == json::Value::Kind::array) {
    if (parsed->as_array().empty()) std::abort();
    for (const json::Value& response : parsed->as_array()) check_response(response);
  } else {
    check_response(*parsed);
  }
  return 0;
}
