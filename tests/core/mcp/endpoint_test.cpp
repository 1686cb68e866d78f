/*
 * Checks the HTTP side of an MCP server: which requests the guard lets through, how a body becomes
 * a status and an answer, and the limits on bodies and batches. The guard tests pass headers
 * straight to mcp_request_guard, while the POST tests send a body through handle_mcp_post with
 * headers that pass. A fake viewer shared with the server state hands out queued answers and
 * records its calls, which shows how much of a batch ran. The order of checks matters: body size
 * first, then Host, then the token.
 */
#include "core/mcp/endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/assistant/tool_output.h"
#include "protocol/json/json.h"
#include "tests/core/assistant/fake_executor.h"

namespace lumivane::core::mcp {
namespace {

const std::string kToken(64, 'a');
constexpr std::uint16_t kPort = 7437;

// The defaults describe a request that passes once the host is local, so a test varies only the
// header it is about. An explicit empty value for auth means no such header, not the default
// token.
McpRequestHeaders headers(std::optional<std::string> host, std::optional<std::string> origin = {},
                          std::optional<std::string> auth = "Bearer " + kToken) {
  return {std::move(host), std::move(origin), std::move(auth)};
}

// Turns "let through" into 0, which is no HTTP status and so cannot be confused with a refusal.
int guard_status(const McpRequestHeaders& h) {
  auto refusal = mcp_request_guard(h, kToken, kPort);
  return refusal ? refusal->status : 0;
}

TEST(McpGuardTest, Host) {
  const std::pair<std::optional<std::string>, int> cases[] = {
      {"localhost:7437", 0}, {"127.0.0.1:7437", 0},  {"localhost", 0},
      {"localhost:", 0},     {"localhost:99999", 0}, {"localhost:07437", 0},
      {"localhost:7438", 403}, {"LOCALHOST", 403},   {"[::1]:7437", 403},
      {"localhost.:7437", 403}, {"evil.example:7437", 403}, {"127.0.0.1:7437:1", 403},
      {"localhost:74a", 403}, {std::nullopt, 403},  {"local\x01host", 403},
      {std::string("localhost\0.evil", 15), 403},
  };
  for (const auto& [host, status] : cases) {
    EXPECT_EQ(guard_status(headers(host)), status) << host.value_or("(none)");
  }
}

TEST(McpGuardTest, Origin) {
  // Unlike Host, the port need not be the server's own: a local page on 3000 passes. The scheme is
  // compared in lower case only, and the name must match as a whole, so "localhost.evil.example"
  // is refused.
  const std::pair<std::string, int> cases[] = {
      {"http://localhost:3000", 0}, {"https://127.0.0.1", 0}, {"http://localhost", 0},
      {"http://localhost:", 0},     {"null", 403},            {"http://evil.example", 403},
      {"HTTP://localhost", 403},    {"http://localhost:1:2", 403},
      {"http://localhost.evil.example", 403}, {"file://", 403},
      // Not visible ASCII: it cannot be judged local.
      {"http://evil\x7f", 403}, {std::string("http://localhost\0.evil", 22), 403},
  };
  for (const auto& [origin, status] : cases) {
    EXPECT_EQ(guard_status(headers("localhost:7437", origin)), status) << origin;
  }
}

TEST(McpGuardTest, AHostOrOriginGivenTwiceIsRefused) {
  // Both values are fine on their own, so the flag alone causes the refusal.
  McpRequestHeaders twice = headers("localhost:7437", "http://localhost");
  twice.host_or_origin_repeated = true;
  EXPECT_EQ(guard_status(twice), 403);
}

TEST(McpGuardTest, BearerToken) {
  // Spaces around the token are ignored, but the word Bearer is case-sensitive. The wrong tokens
  // cover a different last character at equal length, one character too many and one too few.
  const std::pair<std::optional<std::string>, int> cases[] = {
      {"Bearer " + kToken, 0},
      {"Bearer    " + kToken + "  ", 0},
      {"bearer " + kToken, 401},
      {"Bearer " + kToken.substr(0, 63) + "b", 401},
      {"Bearer " + kToken + "a", 401},
      {"Bearer " + kToken.substr(1), 401},
      {"Bearer ", 401},
      {"Basic xyz", 401},
      {std::nullopt, 401},
      {"Bearer " + kToken + "\x80", 401},
  };
  for (const auto& [auth, status] : cases) {
    EXPECT_EQ(guard_status(headers("localhost", std::nullopt, auth)), status)
        << auth.value_or("(none)");
  }
  // The Host check comes first.
  EXPECT_EQ(guard_status(headers("evil.example", std::nullopt, std::nullopt)), 403);
  auto refusal = mcp_request_guard(headers("localhost", {}, {}), kToken, kPort);
  EXPECT_EQ(refusal->body, R"({"error":"A valid bearer token is required."})");
  EXPECT_EQ(refusal->content_type, "application/json");
}

TEST(McpGuardTest, TokensEqualComparesLengthsAndEveryByte) {
  EXPECT_TRUE(tokens_equal("abc", "abc"));
  EXPECT_FALSE(tokens_equal("abc", "abd"));
  // The length 4 includes the zero byte, so a comparison that stopped at it would wrongly call the
  // two equal.
  EXPECT_FALSE(tokens_equal("abc", std::string_view("abc\0", 4)));
  EXPECT_FALSE(tokens_equal(std::string_view("abc\0", 4), "abc"));
  EXPECT_FALSE(tokens_equal("", "a"));
  EXPECT_TRUE(tokens_equal("", ""));
}

struct McpPostTest : ::testing::Test {
  // Declared before state, whose initialiser copies this pointer; members are initialised in order
  // of declaration.
  std::shared_ptr<assistant::testing::FakeExecutor> viewer =
      std::make_shared<assistant::testing::FakeExecutor>();
  McpServerState state{kToken, viewer, core::runtime::make_stop_flag(), kPort};

  HttpAnswer post(std::string_view body) { return handle_mcp_post(state, headers("localhost"), body); }
};

TEST_F(McpPostTest, BodyLimitComesBeforeEverything) {
  // Exactly the limit is still read: the spaces give a JSON-RPC parse error, which travels with
  // status 200.
  const std::string at_limit(kMaxMcpBodyBytes, ' ');
  EXPECT_EQ(post(at_limit).status, 200);  // read, and not JSON
  const std::string over(kMaxMcpBodyBytes + 1, ' ');
  // There is no Host header either, so 413 instead of 403 shows that the size is checked before
  // the guard.
  const HttpAnswer refused = handle_mcp_post(state, headers(std::nullopt), over);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "The request is too large.");
  EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
}

TEST_F(McpPostTest, BodyForms) {
  const std::string parse_error =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error."}})";
  const std::string invalid =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request."}})";
  // JSON-RPC errors go out with HTTP 200, and 202 with no body means that only notifications came
  // in. In a batch, notifications leave no gap in the answers, and an invalid member gets its own
  // error in its place. An empty batch gets one plain error, not an array.
  const std::pair<std::string, std::pair<int, std::string>> cases[] = {
      {"[]", {200, invalid}},
      {"42", {200, invalid}},
      {"null", {200, invalid}},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", {200, parse_error}},
      {"{", {200, parse_error}},
      {std::string(200, '[') + std::string(200, ']'), {200, parse_error}},  // nesting capped
      {"\"\xff\"", {200, parse_error}},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {202, ""}},
      {R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","method":"b"}])", {202, ""}},
      {R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","id":7,"method":"ping"}])",
       {200, R"([{"jsonrpc":"2.0","id":7,"result":{}}])"}},
      {R"([1,{"jsonrpc":"2.0","id":"p","method":"ping"}])",
       {200, "[" + invalid + R"(,{"jsonrpc":"2.0","id":"p","result":{}}])"}},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {200, R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
  };
  for (const auto& [body, expected] : cases) {
    const HttpAnswer answer = post(body);
    // The text shown on failure is cut to 80 characters because one body is 400 brackets long.
    EXPECT_EQ(answer.status, expected.first) << body.substr(0, 80);
    EXPECT_EQ(answer.body, expected.second) << body.substr(0, 80);
    EXPECT_EQ(answer.content_type, expected.first == 202 ? "" : "application/json");
  }
}

// A batch past either bound gets one error instead of its answers.
TEST_F(McpPostTest, BatchBounds) {
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  // Joins count copies of one message into a JSON array. The loop starts at 1 because the first
  // copy is already in place.
  auto batch_of = [](const std::string& message, std::size_t count) {
    std::string body = "[" + message;
    for (std::size_t i = 1; i < count; ++i) body += "," + message;
    return body + "]";
  };
  const HttpAnswer at_bound = post(batch_of(list, kMaxBatchMessages));
  EXPECT_EQ(at_bound.status, 200);
  EXPECT_EQ(json::parse(at_bound.body)->as_array().size(), kMaxBatchMessages);
  const std::string too_many =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"The batch holds too many messages."}})";
  EXPECT_EQ(post(batch_of(list, kMaxBatchMessages + 1)).body, too_many);
  EXPECT_EQ(post(batch_of(list, 10000)).body, too_many);  // half a megabyte

  // Captures at the size limit: the answers pass the bound with the twelfth, and the
  // rest of the batch does not run.
  const std::size_t image_bytes = assistant::kMaxCaptureImageChars / 4 * 3;
  std::vector<std::uint8_t> image(image_bytes, 0);
  // Writes the eight-byte PNG signature over the zeros, so the data starts as a PNG does.
  std::copy_n("\x89PNG\r\n\x1a\n", 8, image.begin());
  // Queues an answer for each of the 13 calls, so the batch cannot stop early for want of one.
  for (int i = 0; i < 13; ++i) {
    viewer->answer(
        assistant::ViewerOutput{*json::parse(R"({"capturedAt":"2024-05-01T10:20Z"})"), image});
  }
  const HttpAnswer captures = post(batch_of(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"capture_viewport"}})",
      13));
  EXPECT_EQ(
      captures.body,
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"The answers to the batch are too large."}})");
  // The twelfth call ran and its answer broke the bound; the thirteenth never reached the viewer.
  EXPECT_EQ(viewer->calls().size(), 12u);
}

TEST(McpRejectTest, NonPostAnswers) {
  // The argument decides only whether the explanation is sent as the body; with true the body is
  // empty.
  const HttpAnswer get = reject_non_post_mcp(false);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.allow, "POST");
  EXPECT_EQ(get.body, "This MCP server answers POST requests only.");
  EXPECT_EQ(reject_non_post_mcp(true).body, "");
}

}  // namespace
}  // namespace lumivane::core::mcp
