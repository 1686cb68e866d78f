/*
 * Tests model downloads: which hosts and redirects are followed, where credentials go, and how a
 * silent server ends the transfer. The fixture runs one TLS server that plays every host, and its
 * clients are told to connect there whatever the URL says. Handlers record each request, so the
 * tests can compare the addresses that were really asked with the client's result. The allowed
 * hosts come from the two lists that the redirect policy is built from.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/clients.h"
#include "tests/core/net/test_servers.h"

namespace lumivane::core::net {
namespace {

using lumivane::testing::LoopbackServer;
using lumivane::testing::TestCa;
using namespace std::chrono_literals;

// Stand-ins for the download hosts: names under test.example, all reaching one TLS
// server on the loopback interface at port 443 of their URLs.
constexpr std::array<std::string_view, 1> kDownload{"files.test.example"};
// The leading dot lets the entry cover names below the domain, such as a.cdn.test.example, which
// the redirects lead to.
constexpr std::array<std::string_view, 1> kRedirect{".cdn.test.example"};
const DownloadHosts kHosts{kDownload, kRedirect};

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestCa::get().ok()) << "the openssl tool could not make the test authority";
    server_.routes().Get(
        R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
          record(req);
          // The number in the path is how many redirects are still to come, so /hop/9 gives nine
          // of them and then the content.
          const int left = std::stoi(req.matches[1]);
          if (left == 0) {
            res.set_content("arrived", "application/octet-stream");
          } else {
            // Relative and absolute addresses, on both host lists.
            const std::string next = "/hop/" + std::to_string(left - 1);
            // From files.test.example/hop/2 the even number leads to a.cdn.test.example/hop/1, and
            // the odd number there to the relative /hop/0, which stays on that host.
            res.set_redirect(left % 2 ? next : "https://a.cdn.test.example" + next);
          }
        });
    server_.routes().Get("/away", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect("https://elsewhere.test.example/file");
    });
    server_.routes().Get("/stall", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         // The first call sends 16 bytes. Later calls send nothing
                                         // and keep the connection open, so the client sees
                                         // silence and not an end.
                                         if (offset == 0) return sink.write("0123456789abcdef", 16);
                                         while (!release_) std::this_thread::sleep_for(10ms);
                                         return false;
                                       });
    });
    server_.start();
  }
  // Lets a handler still waiting in /stall finish; without this its loop would go on for good.
  ~Download() override { release_ = true; }

  // The connect_to entry leaves host and port empty, which matches all of them. URLs, Host headers
  // and certificate checks keep the public-looking names, while the connection goes to the test
  // server's own port.
  HttpClient client(std::chrono::milliseconds read_timeout = kDownloadReadTimeout) {
    auto built = http_client_builder_for(NetPurpose::ModelDownload)
                     .redirects(download_redirect_policy(kHosts))
                     .read_timeout(read_timeout)
                     .ca_bundle(TestCa::get().ca_file())
                     .connect_to("::127.0.0.1:" + std::to_string(server_.port()))
                     .build();
    // An ASSERT cannot stand here, because it returns without a value and this function has to
    // return a client.
    EXPECT_TRUE(built);
    return std::move(*built);
  }

  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    // Writes host, path and credentials with a space between them. A request without Authorization
    // leaves the entry with a trailing space, which the expected values below include. The host
    // has no port, since 443 is the default for HTTPS.
    seen_.push_back(req.get_header_value("Host") + " " + req.path + " " +
                    req.get_header_value("Authorization"));
  }
  std::vector<std::string> seen() {
    // The copy is made under the lock, so the caller can look at it while handlers go on
    // recording.
    std::lock_guard lock(mutex_);
    return seen_;
  }

  LoopbackServer server_{TestCa::get()};
  std::atomic<bool> release_{false};
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

using lumivane::testing::get_request;

TEST_F(Download, FollowsNineRedirectsButNotTen) {
  // Nine redirects visit ten addresses; the tenth redirect would make eleven.
  const auto nine =
      client().fetch(get_request("https://files.test.example/hop/9"), std::stop_token());
  ASSERT_TRUE(nine) << nine.error().failure.message;
  EXPECT_EQ(nine->body_text(), "arrived");
  // The head carries the address that was reached last, not the one asked for.
  EXPECT_EQ(nine->head.url, "https://a.cdn.test.example/hop/0");

  const auto ten =
      client().fetch(get_request("https://files.test.example/hop/10"), std::stop_token());
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().failure.kind, core::FailureKind::refused);
  EXPECT_EQ(ten.error().failure.message, "Refused: too many redirects.");
}

TEST_F(Download, ChecksEveryHopAndKeepsCredentialsOnTheirHost) {
  Request request = get_request("https://files.test.example/hop/2");
  request.headers = {{"Authorization", "Bearer hub-token"}};
  const auto r = client().fetch(request, std::stop_token());
  ASSERT_TRUE(r) << r.error().failure.message;
  // The token goes to the host it was given for and is dropped when the redirect changes host. The
  // relative redirect after that does not bring it back.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        "files.test.example /hop/2 Bearer hub-token",
                        "a.cdn.test.example /hop/1 ",
                        "a.cdn.test.example /hop/0 ",
                    }));

  const auto away =
      client().fetch(get_request("https://files.test.example/away"), std::stop_token());
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().failure.kind, core::FailureKind::refused);
  EXPECT_EQ(away.error().failure.message,
            "Refused: elsewhere.test.example is not an allowed download host.");
  // The other host would have reached this same server, so its request would be the last entry if
  // it had been sent. The last one is still the redirect itself.
  EXPECT_EQ(seen().back(), "files.test.example /away ");
}

TEST_F(Download, UsesHttpsOnly) {
  const auto r = client().fetch(get_request("http://files.test.example/hop/0"), std::stop_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure.message, "Refused: downloads use HTTPS only.");
  // The address is turned down before a request is made, although its host is on the list.
  EXPECT_TRUE(seen().empty());
}

TEST_F(Download, EndsWhenNoDataArrivesInTime) {
  std::size_t received = 0;
  ResponseSink sink;
  sink.on_data = [&](std::span<const std::uint8_t> piece) {
    received += piece.size();
    return true;
  };
  // Long enough that a loaded machine still finishes the handshake and the first bytes.
  const auto r = client(2000ms).stream(get_request("https://files.test.example/stall"), sink,
                                       std::stop_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure.kind, core::FailureKind::timed_out);
  // The cause sets silence apart from other failures, and the 2 seconds in the message come from
  // the read time-out given above.
  EXPECT_EQ(r.error().cause, TransferError::Cause::stalled);
  EXPECT_EQ(r.error().failure.message, "files.test.example sent nothing for 2 seconds.");
  // The bytes that came before the silence were still handed to the sink, so a caller must expect
  // partial data along with an error.
  EXPECT_EQ(received, 16u);
}

}  // namespace
}  // namespace lumivane::core::net
