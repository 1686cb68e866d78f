/*
 * Checks how one parsed JSON-RPC message is carried out: which id an error carries, when nothing
 * is answered, how the protocol version is settled, what the tool list holds and how tool calls
 * report success and failure. The fixture's answer() parses a message, passes it to
 * handle_mcp_request with the shared state and returns the reply as text, mostly compared whole,
 * so the order of members counts too. Tool calls reach a fake viewer, which needs its answer
 * queued beforehand and records the calls it gets.
 */
#include "core/mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include "protocol/json/json.h"
#include "protocol/tools/tool_validation.h"
#include "protocol/tools/viewer_tools.h"
#include "tests/core/assistant/fake_executor.h"

namespace lumivane::core::mcp {
namespace {

using assistant::testing::FakeExecutor;

struct JsonRpcTest : ::testing::Test {
  std::shared_ptr<FakeExecutor> viewer = std::make_shared<FakeExecutor>();
  // The last member sets the time limit by tool name. Here it is 200 ms for any tool, so a call
  // the fake viewer does not answer ends quickly.
  McpServerState state{"t", viewer, core::runtime::make_stop_flag(), 7437,
                       [](std::string_view) { return std::chrono::milliseconds(200); }};

  // The parse result is used unchecked, so the message must be valid JSON; malformed text cannot
  // be tested through this helper.
  std::string answer(std::string_view message) {
    auto response = handle_mcp_request(state, *json::parse(message));
    return response ? json::to_json(*response) : "(nothing)";
  }
};

TEST_F(JsonRpcTest, InvalidMessagesKeepTheirId) {
  // The id comes back as it was sent, even when it is an object, so the caller can match the error
  // to its request. Without an id, or when the message is no object, it is null. The version must
  // be exactly the string "2.0": the number 2 and a trailing space both fail.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"jsonrpc":2,"id":1,"method":"ping"})", "1"},
      {R"({"jsonrpc":"2.0 ","id":"a","method":"ping"})", R"("a")"},
      {R"({"jsonrpc":"2.0","id":{"k":[1]},"method":""})", R"({"k":[1]})"},
      {R"({"jsonrpc":"2.0","id":null})", "null"},
      {R"({"jsonrpc":"2.0","method":7})", "null"},
      {R"([1])", "null"},
      {R"("ping")", "null"},
  };
  for (const auto& [message, id] : cases) {
    EXPECT_EQ(answer(message), std::string(R"({"jsonrpc":"2.0","id":)") + id +
                       R"(,"error":{"code":-32600,"message":"Invalid request."}})")
        << message;
  }
}

TEST_F(JsonRpcTest, NotificationsAreNotCarriedOut) {
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "(nothing)");
  // The same method with an id is a request, so it must be answered, and as a request the name is
  // unknown.
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})"),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found."}})");
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_viewer_state"}})"),
            "(nothing)");
  // The tools/call above named a real tool but had no id. It was dropped before reaching the
  // viewer, not run with its answer thrown away.
  EXPECT_TRUE(viewer->calls().empty());
}

TEST_F(JsonRpcTest, MethodNamesAreCaseSensitive) {
  for (const char* method : {"Ping", "PING", "tools/List", "resources/list"}) {
    EXPECT_EQ(answer(std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + method + "\"}"),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found."}})");
  }
  // An id of null is still an id: the message counts as a request and is answered, unlike one with
  // no id member.
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":null,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":null,"result":{}})");
}

TEST_F(JsonRpcTest, InitializeNegotiatesTheVersion) {
  // params is pasted in after the method, so it has to bring its own leading comma; an empty
  // string leaves the member out.
  auto version = [&](const std::string& params) {
    auto response = handle_mcp_request(
        state, *json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize")" + params + "}"));
    return response->as_object().find("result")->as_object().find("protocolVersion")->as_string();
  };
  EXPECT_EQ(version(R"(,"params":{"protocolVersion":"2025-03-26"})"), "2025-03-26");
  EXPECT_EQ(version(R"(,"params":{"protocolVersion":"2024-11-05"})"), "2024-11-05");
  // A version the server does not know, one that is not a string and a missing one all lead to
  // 2025-06-18, leaving it to the client whether to go on.
  EXPECT_EQ(version(R"(,"params":{"protocolVersion":"2099-01-01"})"), "2025-06-18");
  EXPECT_EQ(version(R"(,"params":{"protocolVersion":20250326})"), "2025-06-18");
  EXPECT_EQ(version(""), "2025-06-18");
  const std::string whole = answer(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
  EXPECT_NE(whole.find(R"("capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"lumivane-dicom-viewer","version":"0.2.0"},"instructions":"Control the connected)"),
            std::string::npos)
      << whole;
}

TEST_F(JsonRpcTest, ToolListHasListViewersThenTheTableWithItsOwnHints) {
  const json::Value list = list_mcp_tools();
  // Refers into list, which therefore has to stay alive for the rest of the test.
  const json::Array& tools = list.as_object().find("tools")->as_array();
  // One entry for list_viewers plus one for each table row. A tool added to the table changes this
  // number.
  ASSERT_EQ(tools.size(), 35u);
  EXPECT_EQ(json::to_json(tools[0]),
            R"({"name":"list_viewers","description":"List the connected viewer (the desktop app has exactly one).","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":true,"openWorldHint":false}})");
  for (std::size_t i = 0; i < tools::kViewerToolCount; ++i) {
    const tools::ViewerToolSpec& row = tools::VIEWER_TOOLS[i];
    // Place 0 belongs to list_viewers, so table row i is found at i + 1.
    const json::Object& entry = tools[i + 1].as_object();
    EXPECT_EQ(entry.find("name")->as_string(), row.name);
    EXPECT_EQ(entry.find("title")->as_string(), row.title);
    EXPECT_EQ(*entry.find("inputSchema"), tools::tool_input_schema(row.name));
    const json::Object& hints = entry.find("annotations")->as_object();
    EXPECT_EQ(hints.find("readOnlyHint")->as_bool(), row.read_only) << row.name;
    EXPECT_EQ(hints.find("destructiveHint")->as_bool(), row.destructive) << row.name;
    EXPECT_EQ(hints.find("openWorldHint")->as_bool(), row.open_world) << row.name;
  }
  auto hint = [&](std::string_view name, std::string_view key) {
    for (const json::Value& t : tools) {
      if (t.as_object().find("name")->as_string() == name) {
        return t.as_object().find("annotations")->as_object().find(key)->as_bool();
      }
    }
    // Records a failure for an unknown name. Returning false alone would let a misspelt name pass
    // under EXPECT_FALSE.
    ADD_FAILURE() << name;
    return false;
  };
  // The loop above only compares the list with the table, so a wrong hint in the table itself
  // would go unnoticed. These lines fix a few values independently.
  EXPECT_TRUE(hint("delete_viewer_annotation", "destructiveHint"));
  EXPECT_TRUE(hint("segment_anatomy", "openWorldHint"));
  EXPECT_FALSE(hint("navigate_viewer_slice", "destructiveHint"));
  EXPECT_TRUE(hint("capture_series_overview", "readOnlyHint"));
}

TEST_F(JsonRpcTest, ToolCallFailuresAreResults) {
  // Failed tool calls come back as a result with isError, not as a JSON-RPC error. The text stops
  // inside the open string, and each expectation adds its message and the closing brackets.
  const std::string error_start = R"({"jsonrpc":"2.0","id":1,"result":{"isError":true,"content":[{"type":"text","text":")";
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":42}})"),
            error_start + R"(A tool name is required."}]}})");
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"),
            error_start + R"(A tool name is required."}]}})");
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope"}})"),
            error_start + R"(Unknown viewer tool."}]}})");
  // Not answered within its (shortened) time limit.
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_viewer_state"}})"),
            error_start + R"(Viewer action cancelled."}]}})");
  // Stays set for the rest of the test, so it comes last. The message differs from the one for a
  // call that ran out of time, which tells the two endings apart.
  state.stopped->store(true);
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_viewer_state","arguments":null}})"),
            error_start + R"(The viewer action was cancelled."}]}})");
}

TEST_F(JsonRpcTest, ToolCallAnswersContent) {
  // Answered without asking the viewer, as the empty call list below shows, and arguments of the
  // wrong type do not matter to it.
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_viewers","arguments":[1]}})"),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"[{\"id\":\"main\",\"title\":\"Lumivane\"}]"}]}})");
  EXPECT_TRUE(viewer->calls().empty());

  // Queued before the call, because answer() returns only once the call has ended. The viewer's
  // object is sent as text, so its quotes appear escaped in the reply.
  viewer->answer(assistant::testing::output_of(*json::parse(R"({"slice":2,"of":9})")));
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"navigate_viewer_slice","arguments":{"slice":2}}})"),
            R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"slice\":2,\"of\":9}"}]}})");
  // The image is 12 bytes, the PNG signature and four zeros. Being a multiple of 3, it becomes 16
  // Base64 characters without padding.
  viewer->answer(assistant::ViewerOutput{
      *json::parse(R"({"capturedAt":"2024-05-01T10:20Z"})"),
      std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0}});
  const std::string capture =
      answer(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"capture_viewport"}})");
  EXPECT_NE(capture.find(R"({"type":"image","data":"iVBORw0KGgoAAAAA","mimeType":"image/png"})"),
            std::string::npos)
      << capture;
  // Index 0 is the navigate call; list_viewers left no entry.
  EXPECT_EQ(viewer->calls().at(1).name, "capture_viewport");
}

}  // namespace
}  // namespace lumivane::core::mcp
