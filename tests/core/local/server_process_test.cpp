/*
 * Starts a fake llama-server as a real child process and checks its whole life: readiness, API
 * access, leases, failures while starting, and stopping. launch() describes the program with a
 * free port, start() waits until it is ready or has failed, and get() sends an authorised request
 * to the running server. FAKE_LLAMA_ variables steer the fake, so they must be set before start()
 * for the child to inherit them. Its output goes to a log in the test's temporary folder, from
 * which failure messages are also built. The tests without the fixture cover the environment
 * filter, the port picker and the log tail on their own.
 */
#include "core/local/server_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "core/net/clients.h"
#include "tests/core/local/fake_llama.h"
#include "tests/support/child_pids.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fake_llama_launch;

// The launch and the readiness call must be given the same key, since the server answers 401 to
// any other.
constexpr const char* kServerKey =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class ServerProcessTest : public ::testing::Test {
 protected:
  // Runs after failed assertions too, so a test that returns early does not leave its server
  // running. A child still listed after the kill fails the test.
  void TearDown() override {
    kill_all_server_processes();
    EXPECT_TRUE(lumivane::testing::child_pids().empty()) << "a child process was left behind";
  }

  std::expected<RunningServer, core::Failure> start(ServerLaunch launch) {
    return spawn_runtime_and_wait_ready(launch, kServerKey, "qwen3.5-4b", port_of(launch),
                                        std::stop_token());
  }
  static std::uint16_t port_of(const ServerLaunch& launch) {
    // Relies on fake_llama_launch() putting the port fourth among the arguments; a change of that
    // order must be followed here.
    return static_cast<std::uint16_t>(std::stoi(launch.args[3]));
  }
  ServerLaunch launch(std::chrono::seconds ready = 60s) {
    // Picks a new port on each call. When a test starts two servers, the first is already
    // listening by the time the second port is chosen.
    return fake_llama_launch(dir_.path(), *pick_free_port(), kServerKey, ready);
  }
  std::string log() const {
    return lumivane::testing::read_text(dir_.path() / "logs" / "llama-server.log");
  }

  lumivane::testing::TempDir dir_;
};

// A failed request is reported with EXPECT, because ASSERT cannot be used in a function that
// returns a value. The empty response returned then lets the caller's status check fail instead of
// dereferencing an error.
core::net::Response get(const RunningServer& server, const std::string& path,
                        const std::string& key) {
  core::net::Request request;
  request.url = server.base_url + path;
  request.headers.push_back({"Authorization", "Bearer " + key});
  auto reply = core::net::http_client_for(core::net::NetPurpose::LocalModelServer)
                   .fetch(request, std::stop_token());
  EXPECT_TRUE(reply) << reply.error().failure.message;
  return reply ? *reply : core::net::Response{};
}

TEST_F(ServerProcessTest, StartsTheServerAndServesItsApiWithTheKey) {
  lumivane::testing::ScopedEnv loading("FAKE_LLAMA_LOADING", "3");  // 503 while the model loads
  auto server = start(launch());
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_TRUE(server->base_url.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(server->pack_id, "qwen3.5-4b");
  EXPECT_EQ(server->usage->in_use(), 0u);
  EXPECT_TRUE(server_process_alive(*server));

  EXPECT_EQ(get(*server, "/v1/models", kServerKey).head.status, 200);
  EXPECT_EQ(get(*server, "/v1/models", "wrong").head.status, 401);

  core::net::Request chat;
  chat.method = "POST";
  chat.url = server->base_url + "/v1/chat/completions";
  chat.headers = {{"Authorization", std::string("Bearer ") + kServerKey},
                  {"Content-Type", "application/json"}};
  chat.body = core::net::bytes_of(
      R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}]})");
  std::string streamed;
  core::net::ResponseSink sink;
  // The body arrives in pieces of any size, so they are joined before the text is searched.
  sink.on_data = [&](std::span<const std::uint8_t> data) {
    streamed.append(reinterpret_cast<const char*>(data.data()), data.size());
    return true;
  };
  {
    // The lease counts as use for as long as it lives. The inner block ends it right after the
    // stream, which takes in_use() from 1 back to 0.
    const ServerLease lease = lease_server(*server);
    EXPECT_EQ(server->usage->in_use(), 1u);
    auto head = core::net::http_client_for(core::net::NetPurpose::LocalModelServer)
                    .stream(chat, sink, std::stop_token());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
  }
  EXPECT_EQ(server->usage->in_use(), 0u);
  EXPECT_LT(server_idle_time(*server), 10s);
  EXPECT_NE(streamed.find(R"("content":"Hel")"), std::string::npos) << streamed;
  EXPECT_TRUE(streamed.ends_with("data: [DONE]\n\n")) << streamed;

  // The pid is copied first, because the server is moved into the call that stops it.
  const pid_t pid = server->process->child.pid();
  kill_server_process(std::move(*server));
  EXPECT_TRUE(lumivane::testing::process_gone(pid));
}

TEST_F(ServerProcessTest, PassesACleanedEnvironmentAndTruncatesTheLog) {
  lumivane::testing::write_file(dir_.path() / "logs" / "llama-server.log",
                                "the last start's output\n");
  lumivane::testing::ScopedEnv threads("LLAMA_ARG_THREADS", "99");
  // The filter goes by the prefix LLAMA_ARG_, underscore included. LLAMA_ARGS has an S in that
  // place and is kept, while LLAMA_ARG_THREADS is dropped.
  lumivane::testing::ScopedEnv args("LLAMA_ARGS", "kept");
  lumivane::testing::ScopedEnv key("LLAMA_API_KEY", "inherited");
  lumivane::testing::ScopedEnv proxy("https_proxy", "http://proxy.test.example:3128");
  auto server = start(launch());
  ASSERT_TRUE(server) << server.error().message;
  const std::string text = log();
  EXPECT_EQ(text.find("the last start's output"), std::string::npos) << text;
  EXPECT_NE(text.find("env LLAMA_ARGS=kept\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("LLAMA_ARG_THREADS"), std::string::npos) << text;
  // The launch's key replaced the inherited one: the key of this start answers.
  EXPECT_EQ(get(*server, "/v1/models", kServerKey).head.status, 200);
  kill_server_process(std::move(*server));
}

TEST(ServerEnvironment, RemovesProxiesSecretsAndLlamaArgumentsThenAddsTheLaunchPairs) {
  // Names are matched by case: llama_arg_x stays although LLAMA_ARG_CTX goes. The bare prefix
  // LLAMA_ARG_ is dropped too. Kept entries hold their order and the launch pairs follow, with the
  // old TOKEN removed so that the name does not occur twice.
  const std::vector<std::string> out = server_environment(
      {"PATH=/bin", "HTTP_PROXY=x", "all_proxy=x", "PYTHONPATH=x", "PYTHONHOME=x", "HF_TOKEN=x",
       "LLAMA_ARG_=x", "LLAMA_ARG_CTX=x", "LLAMA_AR=kept", "llama_arg_x=kept", "TOKEN=old"},
      {{"TOKEN", "new"}, {"LLAMA_API_KEY", "k"}});
  EXPECT_EQ(out, (std::vector<std::string>{"PATH=/bin", "LLAMA_AR=kept", "llama_arg_x=kept",
                                           "TOKEN=new", "LLAMA_API_KEY=k"}));
}

TEST_F(ServerProcessTest, AMissingProgramFailsAndLeavesAnEmptyLog) {
  lumivane::testing::write_file(dir_.path() / "logs" / "llama-server.log", "old\n");
  ServerLaunch l = launch();
  // Nothing exists at this path, so the start itself fails. The log is empty afterwards, which
  // shows that it is truncated even when no program runs.
  l.program = dir_.path() / "bin" / "llama-server";
  const auto server = start(l);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error(), (core::Failure{core::FailureKind::storage,
                                           "Could not start llama-server: No such file or directory"}));
  EXPECT_EQ(log(), "");
}

TEST_F(ServerProcessTest, AServerThatExitsWhileStartingIsReportedWithItsLog) {
  lumivane::testing::ScopedEnv exit("FAKE_LLAMA_EXIT", "1");
  const auto server = start(launch());
  ASSERT_FALSE(server);
  const core::Failure& failure = server.error();
  EXPECT_EQ(failure.kind, core::FailureKind::unreachable);
  // The message carries the end of the log, its lines joined by " / ". Only its start and end are
  // compared, because the port among the arguments changes from run to run.
  EXPECT_TRUE(failure.message.starts_with("The local model server stopped while starting. args: "))
      << failure.message;
  EXPECT_TRUE(failure.message.ends_with(" / a / b")) << failure.message;
}

TEST_F(ServerProcessTest, AServerThatNeverBecomesReadyIsStoppedAfterItsTimeout) {
  lumivane::testing::ScopedEnv never("FAKE_LLAMA_NEVER_READY", "1");
  // Two seconds replace the usual 60, so the timeout is reached quickly.
  const auto server = start(launch(2s));
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error(), (core::Failure{core::FailureKind::timed_out,
                                           "The local model server did not become ready in time."}));
  // TearDown finds no child: the server was stopped, not left behind.
}

TEST_F(ServerProcessTest, KillAllStopsEveryServerOnceAndThenNothing) {
  auto first = start(launch());
  auto second = start(launch());
  ASSERT_TRUE(first && second);
  const pid_t a = first->process->child.pid();
  const pid_t b = second->process->child.pid();
  kill_all_server_processes();
  EXPECT_TRUE(lumivane::testing::process_gone(a));
  EXPECT_TRUE(lumivane::testing::process_gone(b));
  // The RunningServer values outlive their processes and can still be asked; both then report that
  // they are not alive.
  EXPECT_FALSE(server_process_alive(*first));
  kill_all_server_processes();  // nothing left to stop
  EXPECT_FALSE(server_process_alive(*second));
}

TEST(PickFreePort, GivesALoopbackPortNobodyListensOn) {
  const auto port = pick_free_port();
  ASSERT_TRUE(port);
  EXPECT_GT(*port, 0);
}

struct TailCase {
  const char* name;
  std::string log;
  std::string tail;
};

TEST(TailLogLines, KeepsTheLastNonBlankLinesInFileOrder) {
  const TailCase cases[] = {
      {"blank lines skipped", "a\n\n  \t\nb\n", "a / b"},
      {"crlf endings", "a\r\nb\r\n", "a / b"},
      {"no final newline", "a\nb", "a / b"},
      {"lines are not trimmed", "  a \nb", "  a  / b"},
      {"only the last eight", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "3 / 4 / 5 / 6 / 7 / 8 / 9 / 10"},
      {"not UTF-8", "a\n\xff\xfe\n", ""},
      {"empty", "", ""},
  };
  lumivane::testing::TempDir dir;
  for (const TailCase& c : cases) {
    const fs::path path = dir.path() / "log";
    lumivane::testing::write_file(path, c.log);
    EXPECT_EQ(tail_log_lines(path, 8), c.tail) << c.name;
  }
  // A log that does not exist gives an empty tail, the same as an empty log.
  EXPECT_EQ(tail_log_lines(dir.path() / "missing", 8), "");
}

}  // namespace
}  // namespace lumivane::core::local
