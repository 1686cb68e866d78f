/*
 * Runs the update check and the package download against a real TLS server on the loopback
 * interface. The fixture makes a certificate authority and a signing key, registers the routes,
 * starts the server and builds an HTTPS client that accepts that authority. Tests choose the
 * feed's status and body and then call the check, or sign a release and download it. The handlers
 * run on the server's threads, so the feed's state and the recorded header are shared under a
 * mutex.
 */
#include "core/update/feed.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/net/clients.h"
#include "tests/core/net/test_servers.h"
#include "tests/core/update/minisign_tool.h"

namespace lumivane::core::update {
namespace {

using lumivane::testing::bytes_of_text;
using lumivane::testing::LoopbackServer;
using lumivane::testing::MinisignKey;
using lumivane::testing::TestCa;

const MinisignKey& signer() {
  return lumivane::testing::shared_minisign_key();
}

// A feed and its package on a loopback TLS server whose authority the client trusts.
class FeedServer : public ::testing::Test {
 protected:
  // The order matters: the authority and key must exist before they are used, and the routes are
  // registered before the server starts. A fatal failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(TestCa::get().ok()) << "the openssl tool could not make the test authority";
    ASSERT_TRUE(signer().ok()) << "minisign could not make a key";
    server_.routes().Get("/lumivane/stable/latest.json",
                         [this](const httplib::Request&, httplib::Response& res) {
                           std::lock_guard lock(mutex_);
                           res.status = feed_status_;
                           // A 204 answer has no body, so none is set.
                           if (feed_status_ != 204) res.set_content(feed_body_, "application/json");
                         });
    server_.routes().Get("/pkg", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Kept so that a test can check which content type the client asked for.
      accept_ = req.get_header_value("Accept");
      res.set_content(std::string(package_.begin(), package_.end()), "application/octet-stream");
    });
    server_.routes().Get("/pkg-unsized", [this](const httplib::Request&, httplib::Response& res) {
      // Chunked transfer sends no Content-Length, which is how a test gets a download of unknown
      // size. The provider is called again and again with the offset reached so far: first it
      // writes the whole package, then it ends the stream.
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            if (offset < package_.size()) {
              sink.write(reinterpret_cast<const char*>(package_.data()) + offset,
                         package_.size() - offset);
            } else {
              sink.done();
            }
            return true;
          });
    });
    server_.start();
    auto built = core::net::http_client_builder_for(core::net::NetPurpose::UpdateChecks)
                     .https_only()
                     .ca_bundle(TestCa::get().ca_file())
                     .build();
    ASSERT_TRUE(built);
    client_.emplace(std::move(*built));
    auto key = read_public_key(signer().pubkey());
    ASSERT_TRUE(key);
    key_ = *key;
  }

  void serve_feed(int status, std::string body = "") {
    std::lock_guard lock(mutex_);
    feed_status_ = status;
    feed_body_ = std::move(body);
  }

  // The default running version of 0.2.0 is the one the feed cases are built around: 0.1.9 is
  // older, 0.3.0 newer.
  std::expected<FeedAnswer, std::string> check(std::string_view running = "0.2.0") {
    return check_feed(*client_, server_.url("/lumivane/stable/latest.json"), running,
                      std::stop_token());
  }

  Release release(const std::string& version, const std::string& path = "/pkg") {
    // The signature covers the package bytes together with a comment naming the version, but not
    // the URL. Tests can therefore swap the address or the signature separately.
    return Release{version, server_.url(path), signer().sign(package_, "version:" + version)};
  }

  LoopbackServer server_{TestCa::get()};
  std::optional<core::net::HttpClient> client_;
  PublicKey key_;
  // 300,011 bytes in all, the 300,000 filler characters plus the 11 of the closing text.
  std::vector<std::uint8_t> package_ = bytes_of_text(std::string(300'000, 'x') + "new program");
  std::mutex mutex_;
  int feed_status_ = 204;
  std::string feed_body_;
  std::string accept_;
};

// The entries are pasted in as raw JSON members just before the closing brace, so a case can pass
// a "platforms" object or put "url" and "signature" at the top level.
std::string feed(const std::string& version, const std::string& entries) {
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-01-01T00:00:00Z",)" +
         entries + "}";
}

TEST_F(FeedServer, ClassifiesWhatTheFeedAnswers) {
  const std::string entry = R"({"url":"https://files.example/p","signature":"sig"})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    // The expected reason for no update. When it is empty the case expects an offer, unless fails
    // is set.
    std::optional<NoUpdate::Why> none;  // else an offer (or a failure, below)
    bool fails = false;
  };
  // The cases take linux-x86_64 as the running platform, so a feed with just a Windows entry has
  // nothing for it. Statuses 404 and 500 count as nothing published and not as failures. A
  // pre-release sorts before its release, so 0.2.0-rc.1 is not newer than 0.2.0.
  const std::vector<Case> cases = {
      {"no content", 204, "", NoUpdate::Why::no_content},
      {"not found", 404, "missing", NoUpdate::Why::nothing_published},
      {"server error", 500, "", NoUpdate::Why::nothing_published},
      {"no entry for this platform", 200,
       feed("0.3.0", R"("platforms":{"windows-x86_64":)" + entry + "}"),
       NoUpdate::Why::nothing_for_platform},
      {"an older version", 200, feed("0.1.9", R"("platforms":{"linux-x86_64":)" + entry + "}"),
       NoUpdate::Why::not_newer},
      {"the same version", 200, feed("0.2.0", R"("platforms":{"linux-x86_64":)" + entry + "}"),
       NoUpdate::Why::not_newer},
      {"a pre-release of the same version", 200,
       feed("0.2.0-rc.1", R"("platforms":{"linux-x86_64":)" + entry + "}"),
       NoUpdate::Why::not_newer},
      {"a newer version", 200, feed("0.3.0", R"("platforms":{"linux-x86_64":)" + entry + "}"),
       std::nullopt},
      {"the fallback key", 200,
       feed("0.3.0", R"("platforms":{"linux-x86_64-portable":)" + entry + "}"), std::nullopt},
      {"the entry at the top level", 200,
       feed("0.3.0", R"("url":"https://files.example/p","signature":"sig")"), std::nullopt},
      {"bad JSON", 200, R"({"version":"0.3.0",)", std::nullopt, true},
      {"a version that is not one", 200, feed("v0.3", R"("url":"u","signature":"s")"), std::nullopt,
       true},
      {"no signature", 200,
       feed("0.3.0", R"("platforms":{"linux-x86_64":{"url":"https://files.example/p"}})"),
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    serve_feed(c.status, c.body);
    auto answer = check();
    // A failed check has no answer to look into, so the case ends here.
    if (c.fails) {
      EXPECT_FALSE(answer) << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    if (c.none) {
      const auto* none = std::get_if<NoUpdate>(&*answer);
      ASSERT_NE(none, nullptr) << c.name;
      EXPECT_EQ(none->why, *c.none) << c.name;
    } else {
      const auto* offer = std::get_if<Release>(&*answer);
      ASSERT_NE(offer, nullptr) << c.name;
      // Every offering case carries the same version and entry, whether it sits under the
      // platform's key, the fallback key or the top level, so one set of expectations serves them
      // all.
      EXPECT_EQ(offer->version, "0.3.0");
      EXPECT_EQ(offer->url, "https://files.example/p");
      EXPECT_EQ(offer->signature, "sig");
    }
  }
}

TEST_F(FeedServer, TalksOnlyHttps) {
  auto answer = check_feed(
      *client_,
      "http://127.0.0.1:" + std::to_string(server_.port()) + "/lumivane/stable/latest.json",
      "0.2.0", std::stop_token());
  EXPECT_FALSE(answer);
  Release plain = release("0.3.0");
  // Changing the address after signing leaves the signature valid for the package and its version.
  plain.url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/pkg";
  EXPECT_FALSE(download_package(*client_, plain, key_, {}, std::stop_token()));
}

TEST_F(FeedServer, DownloadsAndVerifiesThePackage) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;
  auto bytes = download_package(
      *client_, release("0.3.0"), key_,
      [&](std::uint64_t received, std::uint64_t length) { chunks.emplace_back(received, length); },
      std::stop_token());
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package_);
  EXPECT_EQ(accept_, "application/octet-stream");
  ASSERT_FALSE(chunks.empty());
  // The last report must show the full count received out of the full length, here 300,011 of
  // 300,011.
  EXPECT_EQ(chunks.back(),
            std::make_pair(std::uint64_t{package_.size()}, std::uint64_t{package_.size()}));

  // Without a length the callback is told 0.
  chunks.clear();
  ASSERT_TRUE(download_package(
      *client_, release("0.3.0", "/pkg-unsized"), key_,
      [&](std::uint64_t received, std::uint64_t length) { chunks.emplace_back(received, length); },
      std::stop_token()));
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back().second, 0u);
}

TEST_F(FeedServer, RefusesAPackageThatDoesNotVerifyOrArrive) {
  Release forged = release("0.3.0");
  // Made with the right key and the right version, but over other bytes, so the mismatch is in the
  // content alone.
  forged.signature = signer().sign(bytes_of_text("another program"), "version:0.3.0");
  EXPECT_FALSE(download_package(*client_, forged, key_, {}, std::stop_token()));

  // An older package, signed for its own version, offered as the newer one.
  Release replayed = release("0.3.0");
  // The signature fits these bytes, but its comment names 0.1.0 while the release claims 0.3.0.
  // Comparing the two versions is what stops an old package from being passed off as an update.
  replayed.signature = signer().sign(package_, "version:0.1.0");
  EXPECT_FALSE(download_package(*client_, replayed, key_, {}, std::stop_token()));

  Release missing = release("0.3.0", "/nothing-here");
  auto answer = download_package(*client_, missing, key_, {}, std::stop_token());
  ASSERT_FALSE(answer);
  // The message has to carry the HTTP status, so the cause can be told from a failed signature.
  EXPECT_NE(answer.error().find("404"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace lumivane::core::update
