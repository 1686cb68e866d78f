// The MCP server as the settings start it, over real HTTP on 127.0.0.1, with the viewer
// scripted on the headless program's events.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <future>
#include <set>
#include <thread>

#include "app/assistant/assistant_commands.h"
#include "app/assistant/viewer_round_trip.h"
#include "app/mcp/mcp_commands.h"
#include "app/mcp/mcp_slot.h"
#include "app/secrets/secret_store.h"
#include "tests/app/app_fixture.h"

namespace lumivane::app {
namespace {

using testing::json_of;
using testing::rejection;

const std::string kToken = "0123456789abcdef0123456789abcdef-test-token";

// A socket listening on a free loopback port; closing it leaves the port free.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t size = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

int free_port() {
  Listener listener;
  return listener.port();
}

using Clock = std::chrono::steady_clock;

// A client connection for what an HTTP client would not do: send part of a request,
// stop, hang up.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What the server sends until it closes the connection, or until `wait` passes.
  std::string read_until_closed(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::string got;
    const Clock::time_point until = Clock::now() + wait;
    while (Clock::now() < until) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// A whole POST with the token, after which the client asks to close.
std::string post_text(int port, const std::string& body) {
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nAuthorization: Bearer " + kToken +
                           "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
  return head + body;
}

std::string tool_call(int id, const std::string& name, const std::string& arguments = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments +
         "}}";
}

struct McpServerTest : ::testing::Test {
  testing::TestApp t;
  int port = free_port();

  McpServerTest() {
    t.state().mcp->wait_for_runs();
    t.state().mcp->viewer_waits.time_limit = [](std::string_view) {
      return std::chrono::milliseconds(20000);
    };
  }

  void put(std::string_view name, const std::string& value) {
    const CommandReply reply = t.call("settings_put", R"({"name":")" + std::string(name) +
                                                        R"(","value":)" + json::to_json(value) + "}");
    ASSERT_TRUE(reply.ok) << rejection(reply);
    t.state().mcp->wait_for_runs();
  }
  void turn_on(const std::string& token = kToken) {
    put("MCP_PORT", std::to_string(port));
    if (!token.empty()) put("MCP_TOKEN", token);
    put("MCP_SERVER", "on");
  }
  std::string status() { return t.call("mcp_status").json; }

  httplib::Result post(const std::string& body, const std::string& token = kToken,
                       int to_port = 0) {
    httplib::Client client("127.0.0.1", to_port ? to_port : port);
    client.set_read_timeout(60, 0);
    httplib::Headers headers{{"Authorization", "Bearer " + token}};
    return client.Post("/mcp", headers, body, "application/json");
  }
  std::string call_tool(const std::string& name, const std::string& arguments, int id = 1,
                        int to_port = 0) {
    auto result = post(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                           R"(,"method":"tools/call","params":{"name":")" + name +
                           R"(","arguments":)" + arguments + "}}",
                       kToken, to_port);
    return result ? result->body : "(no answer)";
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : t.app().events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // The ids of the calls that the events name, once there are `count` of them.
  std::set<std::string> call_ids(std::string_view event, std::size_t count,
                                 std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const Clock::time_point until = Clock::now() + wait;
    std::vector<std::string> payloads = events_named(event);
    while (payloads.size() < count && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      payloads = events_named(event);
    }
    std::set<std::string> ids;
    for (const std::string& payload : payloads) {
      ids.insert(json_of(payload).as_object().find("id")->as_string());
    }
    EXPECT_EQ(ids.size(), payloads.size()) << "an id came twice";
    return ids;
  }
  // Callers of `count` tool calls (ids 1 to `count`) that the viewer leaves unanswered.
  std::vector<RawConnection> unanswered_calls(int count) {
    std::vector<RawConnection> callers;
    for (int i = 1; i <= count; ++i) {
      callers.emplace_back(port);
      callers.back().send(post_text(port, tool_call(i, "get_viewer_state")));
    }
    return callers;
  }
  // How long a ping with the token takes to be answered.
  std::chrono::milliseconds ping_time() {
    const Clock::time_point start = Clock::now();
    auto pinged = post(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    EXPECT_TRUE(pinged && pinged->body == R"({"jsonrpc":"2.0","id":9,"result":{}})");
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
};

TEST_F(McpServerTest, OffUntilTurnedOnExactly) {
  EXPECT_EQ(status(), R"({"enabled":false,"running":false,"url":null,"problem":null})");
  EXPECT_EQ(rejection(t.call("mcp_token")), "Turn the MCP server on to create its access token.");
  EXPECT_EQ(rejection(t.call("settings_put", R"({"name":"MCP_SERVER","value":"On"})")),
            "That is not one of the choices.");
  ::setenv("MCP_SERVER", "ON", 1);
  put("MCP_PORT", std::to_string(port));
  ::unsetenv("MCP_SERVER");
  EXPECT_EQ(status(), R"({"enabled":false,"running":false,"url":null,"problem":null})");
  EXPECT_FALSE(post("{}"));  // nothing listens
}

TEST_F(McpServerTest, MakesStoresAndKeepsItsToken) {
  turn_on("");
  EXPECT_EQ(status(), R"({"enabled":true,"running":true,"url":"http://127.0.0.1:)" +
                          std::to_string(port) + R"(/mcp","problem":null})");
  const CommandReply token = t.call("mcp_token");
  ASSERT_TRUE(token.ok);
  const std::string made = *json::from_json<std::string>(token.json);
  EXPECT_EQ(made.size(), 64u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(lumivane::testing::read_text(t.state().secrets->file_path()).find(made),
            std::string::npos);
  put("MCP_PORT", std::to_string(port));  // a restart
  EXPECT_EQ(t.call("mcp_token").json, token.json);
  auto pinged = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", made);
  ASSERT_TRUE(pinged);
  EXPECT_EQ(pinged->body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", kToken)->status, 401);
}

TEST_F(McpServerTest, StartProblems) {
  put("MCP_TOKEN", std::string(31, 'x'));
  put("MCP_SERVER", "on");
  EXPECT_NE(status().find(R"("running":false,"url":null,"problem":"The MCP access token must contain at least 32 characters.")"),
            std::string::npos)
      << status();

  put("MCP_TOKEN", kToken);
  put("MCP_PORT", "1023");
  EXPECT_NE(status().find(R"("problem":"The MCP port must be a number from 1024 to 65535.")"),
            std::string::npos);

  Listener busy;
  put("MCP_PORT", std::to_string(busy.port()));
  EXPECT_EQ(status(), R"({"enabled":true,"running":false,"url":null,"problem":"The MCP server could not listen on port )" +
                          std::to_string(busy.port()) + R"(: Address already in use"})");
  busy.close();
  put("MCP_SERVER", "");
  EXPECT_EQ(status(), R"({"enabled":false,"running":false,"url":null,"problem":null})");
}

TEST_F(McpServerTest, QuickSavesEndOnTheLastSavedPort) {
  turn_on();
  const int second = free_port();
  const int third = free_port();
  // Two saves whose restarts are both still queued when the second value is stored.
  for (int next : {second, third}) {
    ASSERT_TRUE(t.call("settings_put", R"({"name":"MCP_PORT","value":")" + std::to_string(next) + R"("})").ok);
  }
  t.state().mcp->wait_for_runs();
  EXPECT_NE(status().find(":" + std::to_string(third) + "/mcp"), std::string::npos) << status();
  EXPECT_FALSE(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", kToken, second));
}

TEST_F(McpServerTest, HttpAnswersOtherThanPost) {
  turn_on();
  httplib::Client client("127.0.0.1", port);
  auto get = client.Get("/mcp");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->get_header_value("Allow"), "POST");
  EXPECT_EQ(get->body, "This MCP server answers POST requests only.");
  auto options = client.Options("/mcp", {{"Origin", "http://evil.example"},
                                         {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 405);
  EXPECT_EQ(options->get_header_value("Allow"), "POST, GET, HEAD, DELETE");
  for (const auto& [name, value] : options->headers) {
    EXPECT_FALSE(name.starts_with("Access-Control")) << name;
  }
  auto other = client.Post("/other", "{}", "application/json");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  EXPECT_EQ(other->body, "");
  auto foreign = client.Post("/mcp", {{"Authorization", "Bearer " + kToken}, {"Origin", "null"}},
                             R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
  EXPECT_EQ(foreign->status, 403);
}

// Heads that leave doubt about where a request comes from or where its body ends, and
// chunked bodies that are not framed as chunks, are refused at once, well before a
// request's two seconds are up, and the connection ends with the answer: a request sent
// after it on the same connection is never served.
TEST_F(McpServerTest, DoubtfulHeadsAreRefused) {
  turn_on();
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string auth = "Authorization: Bearer " + kToken + "\r\n";
  const std::string length = "Content-Length: " + std::to_string(ping.size()) + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string nul(1, '\0');
  const auto in_chunks = [](const std::string& size, const std::string& data) {
    return size + "\r\n" + data + "\r\n0\r\n\r\n";
  };
  char size[16];
  const std::string ping_in_chunks =
      in_chunks(std::string(size, std::to_chars(size, std::end(size), ping.size(), 16).ptr), ping);
  struct Case {
    std::string name;
    std::string lines;
    int status;
    std::string body = {};  // the ping when empty
  };
  const Case cases[] = {
      {"sound", host + auth + length, 200},
      {"sound, in chunks", host + auth + chunked, 200, ping_in_chunks},
      {"the same length twice", host + auth + length + length, 200},
      {"a NUL byte in Host", "Host: localhost" + nul + ".evil\r\n" + auth + length, 403},
      {"a second Host", host + "Host: evil.example\r\n" + auth + length, 400},
      {"a second Origin",
       host + "Origin: http://localhost\r\nOrigin: http://evil.example\r\n" + auth + length, 403},
      {"a NUL byte in Origin",
       host + "Origin: http://localhost" + nul + ".evil\r\n" + auth + length, 403},
      {"a control byte in Origin", host + "Origin: http://evil\x7f\r\n" + auth + length, 403},
      {"two lengths", host + auth + length + "Content-Length: 99\r\n", 400},
      {"a negative length", host + auth + "Content-Length: -1\r\n", 400},
      {"a length with a sign",
       host + auth + "Content-Length: +" + std::to_string(ping.size()) + "\r\n", 400},
      {"a length in percent signs", host + auth + "Content-Length: %34%30\r\n", 400},
      // Lines that cpp-httplib would read differently from the connection layer.
      {"a folded Host", host + " evil.example\r\n" + auth + length, 400},
      {"a folded Origin", host + "Origin: http://localhost\r\n\t.evil.example\r\n" + auth + length,
       400},
      {"white space before a colon", host + "Host : evil.example\r\n" + auth + length, 400},
      {"a line without a colon", host + "evil.example\r\n" + auth + length, 400},
      {"a line without its \\r", host + "Origin: http://evil.example\n" + auth + length, 400},
      {"a second Authorization", host + auth + "Authorization: Bearer wrong\r\n" + length, 400},
      // Bodies framed otherwise than by one length or by chunks alone.
      {"chunks and a length", host + auth + chunked + length, 400, ping_in_chunks},
      {"identity", host + auth + "Transfer-Encoding: identity\r\n", 400},
      {"chunked, then identity", host + auth + chunked + "Transfer-Encoding: identity\r\n", 400,
       ping_in_chunks},
      {"chunked twice", host + auth + chunked + chunked, 501, ping_in_chunks},
      {"gzip, chunked", host + auth + "Transfer-Encoding: gzip, chunked\r\n", 501, ping_in_chunks},
      {"chunked;q=1", host + auth + "Transfer-Encoding: chunked;q=1\r\n", 501, ping_in_chunks},
      {"a chunk longer than its size", host + auth + chunked, 400, in_chunks("5", ping)},
      {"a negative chunk size", host + auth + chunked, 400, in_chunks("-28", ping)},
      {"a chunk size in the 0x form", host + auth + chunked, 400, in_chunks("0x28", ping)},
      // Refused before the rest of the body, as a declared length over the limit is.
      {"a chunk over the limit", host + auth + chunked, 413, in_chunks("5b8d81", ping)},
  };
  const std::string next = post_text(port, R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(port);
    // A sound request asks to close; a refused one is closed by the server.
    const std::string close = c.status == 200 ? "Connection: close\r\n" : "";
    ASSERT_TRUE(connection.send("POST /mcp HTTP/1.1\r\n" + c.lines + close + "\r\n" +
                                (c.body.empty() ? ping : c.body) + next));
    const std::string answer = connection.read_until_closed(std::chrono::milliseconds(1500));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer;
    EXPECT_TRUE(connection.closed());
    EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << answer;
    if (c.status == 200) {
      EXPECT_TRUE(answer.ends_with(R"({"jsonrpc":"2.0","id":1,"result":{}})")) << answer;
    }
    if (c.status == 413) {
      EXPECT_TRUE(answer.ends_with("The request is too large.")) << answer;
    }
  }
  // The same after a sound request on a connection that it keeps open.
  RawConnection kept(port);
  ASSERT_TRUE(kept.send("POST /mcp HTTP/1.1\r\n" + host + auth + length + "\r\n" + ping +
                        "POST /mcp HTTP/1.1\r\n" + host + auth + chunked + length + "\r\n" +
                        ping_in_chunks + next));
  const std::string answers = kept.read_until_closed(std::chrono::milliseconds(1500));
  EXPECT_TRUE(answers.starts_with("HTTP/1.1 200 ")) << answers;
  const std::size_t second = answers.find("HTTP/1.1 ", 1);
  EXPECT_EQ(answers.find("HTTP/1.1 400 ", 1), second) << answers;
  EXPECT_EQ(answers.find("HTTP/1.1 ", second + 1), std::string::npos) << answers;
  EXPECT_TRUE(kept.closed());
}

TEST_F(McpServerTest, BodyLimitOverHttp) {
  turn_on();
  const std::string at_limit(6000000, ' ');
  auto read = post(at_limit);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
  EXPECT_EQ(read->body, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error."}})");
  auto refused = post(at_limit + " ", "not the token");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, "The request is too large.");
}

TEST_F(McpServerTest, BurstOfConcurrentCallsEachGetTheirOwnAnswer) {
  AppState& state = t.state();
  t.app().set_event_listener([&state](const events::Event& e) {
    if (e.name != "viewer-tool") return;
    const json::Value call = json_of(e.payload);
    const json::Object& fields = call.as_object();
    json::Object result;
    result.insert_or_assign("shown", *fields.find("args")->as_object().find("slice"));
    (void)viewer_tool_reply(state, fields.find("id")->as_string(), json::Value(std::move(result)),
                            std::nullopt, std::nullopt);
  });
  viewer_ready(state);
  turn_on();
  std::vector<std::future<std::string>> calls;
  for (int i = 1; i <= 12; ++i) {
    calls.push_back(std::async(std::launch::async, [this, i] {
      return call_tool("navigate_viewer_slice", R"({"slice":)" + std::to_string(i) + "}", i);
    }));
  }
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(calls[i - 1].get(),
              R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                  R"(,"result":{"content":[{"type":"text","text":"{\"shown\":)" + std::to_string(i) +
                  R"(}"}]}})");
  }
  EXPECT_EQ(events_named("viewer-tool").size(), 12u);
  EXPECT_TRUE(events_named("viewer-tool-cancel").empty());
  t.app().set_event_listener(nullptr);
}

TEST_F(McpServerTest, RestartCancelsAWaitingCall) {
  viewer_ready(t.state());
  turn_on();
  auto waiting = std::async(std::launch::async, [this] { return call_tool("get_viewer_state", "{}"); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (events_named("viewer-tool").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int new_port = free_port();
  put("MCP_PORT", std::to_string(new_port));
  EXPECT_EQ(waiting.get(),
            R"({"jsonrpc":"2.0","id":1,"result":{"isError":true,"content":[{"type":"text","text":"The viewer action was cancelled."}]}})");
  EXPECT_EQ(events_named("viewer-tool-cancel"), (std::vector<std::string>{R"({"id":"call-1"})"}));
  EXPECT_NE(status().find(std::to_string(new_port)), std::string::npos);
  auto pinged = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", kToken, new_port);
  ASSERT_TRUE(pinged);
  EXPECT_EQ(pinged->status, 200);
}

// Connections that send nothing, half a request or one header line at a time need no
// token and hold no worker: a client with the token is answered at once, and they are
// dropped once their request has taken too long.
TEST_F(McpServerTest, ConnectionsWithoutARequestDelayNoClient) {
  turn_on();
  std::vector<RawConnection> idle, half_sent, dripping;
  for (int i = 0; i < 120; ++i) idle.emplace_back(port);
  for (int i = 0; i < 40; ++i) {
    half_sent.emplace_back(port);
    half_sent.back().send("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 40\r\n");
  }
  for (int i = 0; i < 40; ++i) {
    dripping.emplace_back(port);
    dripping.back().send("POST /mcp HTTP/1.1\r\n");
  }
  std::atomic<bool> done{false};
  std::thread drip([&] {
    while (!done) {
      for (RawConnection& c : dripping) c.send("X-Drip: 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(ping_time(), std::chrono::seconds(1));

  // A body declared over the limit is refused at once, before anything of it comes.
  RawConnection over(port);
  const Clock::time_point sent = Clock::now();
  over.send("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 6000001\r\n\r\n");
  const std::string refused = over.read_until_closed(std::chrono::seconds(1));
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413 ")) << refused;
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(1));

  // Dropped within their deadline, answered or not.
  EXPECT_EQ(half_sent.front().read_until_closed(std::chrono::seconds(4)), "");
  EXPECT_TRUE(half_sent.front().closed());
  dripping.front().read_until_closed(std::chrono::seconds(4));
  EXPECT_TRUE(dripping.front().closed());
  done = true;
  drip.join();
}

// Tokened heads whose bodies never come hold no worker either: a ping from another
// connection is answered at once, and each of them is answered or closed within its
// deadline (two seconds from its first byte).
TEST_F(McpServerTest, BodiesHeldBackDelayNoClient) {
  turn_on();
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nAuthorization: Bearer " + kToken +
                           "\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n";
  std::vector<RawConnection> holding;
  for (int i = 0; i < 300; ++i) {
    holding.emplace_back(port);
    ASSERT_TRUE(holding.back().send(head));
  }
  const Clock::time_point sent = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(ping_time(), std::chrono::seconds(1));
  EXPECT_LT(ping_time(), std::chrono::seconds(1));
  for (RawConnection& c : holding) {
    c.read_until_closed(std::chrono::milliseconds(2500) -
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent));
    ASSERT_TRUE(c.closed());
  }
}

// Bodies held back past what the waiting connections may hold together are dropped, not
// handed to workers to wait for: a ping is still answered at once.
TEST_F(McpServerTest, BodiesPastTheirBudgetAreDropped) {
  turn_on();
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nAuthorization: Bearer " + kToken +
                           "\r\nContent-Length: 3000000\r\n\r\n";
  const std::string part(1'500'000, ' ');  // 90 MB in all, over the 64 MiB
  std::vector<RawConnection> holding;
  for (int i = 0; i < 60; ++i) {
    holding.emplace_back(port);
    holding.back().send(head + part);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (RawConnection& c : holding) c.send(std::string(100'000, ' '));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(ping_time(), std::chrono::milliseconds(500));
}

// A body sent in parts, however it is framed, is read whole before a worker serves it;
// a client that waits to be told to go on is told so once.
TEST_F(McpServerTest, BodiesInPartsAreAnswered) {
  turn_on();
  const std::string ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nAuthorization: Bearer " + kToken + "\r\nConnection: close\r\n";
  const std::string length = "Content-Length: " + std::to_string(ping.size()) + "\r\n";
  const std::string half = ping.substr(0, 10), rest = ping.substr(10);
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    bool told_to_go_on;
  };
  const std::vector<Case> cases = {
      {"by length", {head + length + "\r\n" + half, rest}, false},
      {"chunked",
       {head + "Transfer-Encoding: chunked\r\n\r\na\r\n" + half + "\r\n",
        "1e;x=y\r\n" + rest + "\r\n0\r\n\r\n"},
       false},
      {"after 100-continue", {head + length + "Expect: 100-continue\r\n\r\n", ping}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port);
    for (const std::string& part : c.parts) {
      ASSERT_TRUE(client.send(part));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string answer = client.read_until_closed(std::chrono::seconds(2));
    const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(answer.starts_with(go_on), c.told_to_go_on) << answer;
    EXPECT_EQ(answer.find(go_on, 1), std::string::npos) << answer;
    EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(R"({"jsonrpc":"2.0","id":5,"result":{}})")) << answer;
  }
}

// A client that hangs up ends its call at once: its viewer call is withdrawn and its
// worker is free, long before the tool's time limit.
TEST_F(McpServerTest, HangUpCancelsTheCall) {
  viewer_ready(t.state());
  turn_on();
  std::vector<RawConnection> callers = unanswered_calls(32);
  const std::set<std::string> sent = call_ids("viewer-tool", 32);
  ASSERT_EQ(sent.size(), 32u);
  EXPECT_TRUE(events_named("viewer-tool-cancel").empty());
  const Clock::time_point hung_up = Clock::now();
  callers.clear();
  EXPECT_EQ(call_ids("viewer-tool-cancel", 32, std::chrono::seconds(1)), sent);
  EXPECT_LT(Clock::now() - hung_up, std::chrono::seconds(1));
  EXPECT_LT(ping_time(), std::chrono::seconds(1));
  // A connection that asks to close ends with its answer, however idle the server is.
  RawConnection closing(port);
  closing.send(post_text(port, R"({"jsonrpc":"2.0","id":3,"method":"ping"})"));
  EXPECT_TRUE(closing.read_until_closed(std::chrono::seconds(1))
                  .ends_with(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
  EXPECT_TRUE(closing.closed());
}

// A restart answers every call that was received, those waiting for a worker included.
TEST_F(McpServerTest, RestartAnswersEveryWaitingCall) {
  viewer_ready(t.state());
  turn_on();
  std::vector<RawConnection> callers = unanswered_calls(100);
  const std::set<std::string> sent = call_ids("viewer-tool", 32);
  put("MCP_PORT", std::to_string(free_port()));
  for (int i = 1; i <= 100; ++i) {
    const std::string answer = callers[i - 1].read_until_closed();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << i << ": " << answer;
    EXPECT_TRUE(answer.ends_with(
        R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
        R"(,"result":{"isError":true,"content":[{"type":"text","text":"The viewer action was cancelled."}]}})"))
        << i << ": " << answer;
  }
  // Only the calls that reached the viewer are withdrawn from it.
  EXPECT_EQ(call_ids("viewer-tool-cancel", sent.size()), sent);
  EXPECT_EQ(events_named("viewer-tool").size(), sent.size());
}

// The end of the program stops the server with the tree of jobs and answers every
// connection it took, whatever the connection had sent by then: a call waiting for the
// viewer is cancelled, a request sent as the end lands is served, and a connection that
// sends nothing, or waits idle after its answer, is told that the program is closing.
TEST_F(McpServerTest, TheEndAnswersEveryConnectionItTook) {
  viewer_ready(t.state());
  turn_on();
  EXPECT_EQ(t.state().mcp->serving.running(), 1u);  // the server's threads, as one job
  std::vector<RawConnection> waiting = unanswered_calls(3);
  call_ids("viewer-tool", 3);
  std::vector<RawConnection> late, silent;
  for (int i = 0; i < 5; ++i) late.emplace_back(port);
  for (int i = 0; i < 2; ++i) silent.emplace_back(port);
  RawConnection kept(port);
  const std::string ping_head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: ";
  const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  const std::string kept_request = ping_head + std::to_string(ping.size()) + "\r\n\r\n" + ping;
  ASSERT_TRUE(kept.send(kept_request));
  const std::string pong = R"({"jsonrpc":"2.0","id":7,"result":{}})";
  std::string first;
  for (const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
       !first.ends_with(pong) && Clock::now() < until;) {
    first += kept.read_until_closed(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(first.ends_with(pong)) << first;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // every connection taken

  const Clock::time_point end_began = Clock::now();
  std::thread ending([this] { t.app().end_state(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 5; ++i) {
    const std::string body = i % 2 == 0 ? ping : tool_call(7, "get_viewer_state");
    late[i].send(post_text(port, body));
  }
  const std::string cancelled =
      R"({"jsonrpc":"2.0","id":7,"result":{"isError":true,"content":[{"type":"text","text":"The viewer action was cancelled."}]}})";
  const std::string closing = R"({"error":"Lumivane is closing."})";
  auto answer_of = [](RawConnection& c) {
    const std::string answer = c.read_until_closed(std::chrono::seconds(5));
    EXPECT_TRUE(c.closed());
    return answer;
  };
  for (RawConnection& c : waiting) {
    EXPECT_TRUE(answer_of(c).ends_with("The viewer action was cancelled.\"}]}}"));
  }
  for (int i = 0; i < 5; ++i) {
    const std::string answer = answer_of(late[i]);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << i << ": " << answer;
    EXPECT_TRUE(answer.ends_with(i % 2 == 0 ? pong : cancelled)) << i << ": " << answer;
  }
  for (RawConnection* c : {&silent[0], &silent[1], &kept}) {
    const std::string answer = answer_of(*c);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with(closing)) << answer;
  }
  ending.join();
  EXPECT_LT(Clock::now() - end_began, std::chrono::seconds(2));
}

}  // namespace
}  // namespace lumivane::app
